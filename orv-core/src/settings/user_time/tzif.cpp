// Reading a compiled zone file; see tzif.h.
#include "user_time/tzif.h"

#include <algorithm>
#include <cstddef>

namespace orv::user_time {
namespace {

// Turns the bytes of a compiled zone file into a TzifZone and finds the period in force at an
// instant. A single Reader moves forward through the bytes, so the parts must be read in file
// order: header, data block, then for later versions a second header and block, and the footer.
// Sizes are computed from the header's counts and checked before a block is touched. The checks
// made while reading, ascending times and indexes within range, are what the later lookup relies
// on.
constexpr std::size_t kHeaderSize = 44;

// Big-endian reads over the bytes, failing once past their end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // Compares with the bytes left instead of adding to `pos_`, so a huge `n` cannot wrap around.
  // This holds while `pos_` is at most the size, which is why callers ask here before they skip or
  // read.
  bool has(std::uint64_t n) const { return n <= bytes_.size() - pos_; }
  void skip(std::size_t n) { pos_ += n; }
  std::string_view rest() const { return bytes_.substr(pos_); }

  // Does no bounds check of its own. The bytes 00 00 0E 10 give 3600; the cast to unsigned char
  // keeps a byte of 0x80 or more from being sign-extended over the higher bits.
  std::uint64_t be(std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes_[pos_ + i]);
    pos_ += width;
    return v;
  }
  std::int64_t signed_be(std::size_t width) {
    const std::uint64_t v = be(width);
    if (width == 8) return static_cast<std::int64_t>(v);
    // Narrowing to 32 bits first restores the sign: FF FF F1 F0 becomes -3600, where the plain
    // 64-bit value would be 4294963696.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

struct Counts {
  std::uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
  char version = 0;
};

std::optional<Counts> read_header(Reader& in) {
  if (!in.has(kHeaderSize) || !in.rest().starts_with("TZif")) return std::nullopt;
  Counts c;
  c.version = in.rest()[4];
  // Passes the magic, the version byte and 15 unused bytes. The six counts of 4 bytes that follow
  // complete the 44, and their order is fixed by the format.
  in.skip(20);
  c.isut = static_cast<std::uint32_t>(in.be(4));
  c.isstd = static_cast<std::uint32_t>(in.be(4));
  c.leap = static_cast<std::uint32_t>(in.be(4));
  c.time = static_cast<std::uint32_t>(in.be(4));
  c.type = static_cast<std::uint32_t>(in.be(4));
  c.chars = static_cast<std::uint32_t>(in.be(4));
  // At least one type must exist because period_at() falls back to the first. The indicator arrays
  // are either absent or hold one entry per type.
  if (c.type == 0 || c.chars == 0 || (c.isut != 0 && c.isut != c.type) || (c.isstd != 0 && c.isstd != c.type))
    return std::nullopt;
  return c;
}

// The size of a data block whose times are `width` bytes wide.
std::uint64_t block_size(const Counts& c, std::size_t width) {
  // Widening to 64 bits keeps the products of 32-bit counts from wrapping. With 3 transitions, 2
  // types, 9 characters, 1 leap second and 2 indicators of each kind at width 8: 24 + 3 + 12 + 9 +
  // 12 + 4 = 64 bytes.
  return std::uint64_t{c.time} * width + c.time + std::uint64_t{c.type} * 6 + c.chars +
         std::uint64_t{c.leap} * (width + 4) + c.isstd + c.isut;
}

std::optional<TzifZone> read_block(Reader& in, const Counts& c, std::size_t width) {
  // This one check covers every read below, and it also keeps the reserve calls in proportion to
  // the real file size.
  if (!in.has(block_size(c, width))) return std::nullopt;
  TzifZone zone;
  zone.transitions.reserve(c.time);
  for (std::uint32_t i = 0; i < c.time; ++i) {
    const std::int64_t t = in.signed_be(width);
    // Equal times are refused too: the binary search in period_at() needs a strictly ascending
    // list.
    if (!zone.transitions.empty() && t <= zone.transitions.back()) return std::nullopt;
    zone.transitions.push_back(t);
  }
  zone.type_index.reserve(c.time);
  for (std::uint32_t i = 0; i < c.time; ++i) {
    const auto index = static_cast<std::uint8_t>(in.be(1));
    if (index >= c.type) return std::nullopt;
    zone.type_index.push_back(index);
  }
  struct Raw {
    std::int64_t offset;
    bool dst;
    std::uint8_t abbrev;
  };
  // The types come before the characters they refer to, so their abbreviation positions are held
  // here until the characters can be read.
  std::vector<Raw> raw;
  raw.reserve(c.type);
  for (std::uint32_t i = 0; i < c.type; ++i) {
    const std::int64_t offset = in.signed_be(4);
    const bool dst = in.be(1) != 0;
    const auto abbrev = static_cast<std::uint8_t>(in.be(1));
    if (abbrev >= c.chars) return std::nullopt;
    raw.push_back({offset, dst, abbrev});
  }
  const std::string_view chars = in.rest().substr(0, c.chars);
  in.skip(c.chars);
  for (const Raw& r : raw) {
    const std::string_view from = chars.substr(r.abbrev);
    // The terminator must lie inside this block's characters. In "CET\0CEST\0", position 4 gives
    // "CEST"; a position may also point into the middle of a name, which yields its tail.
    const std::size_t end = from.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    zone.types.push_back({std::chrono::seconds(r.offset), r.dst, std::string(from.substr(0, end))});
  }
  // Leap seconds and the standard/UT indicators mean nothing to local
  // readings.
  in.skip(static_cast<std::size_t>(std::uint64_t{c.leap} * (width + 4)) + c.isstd + c.isut);
  return zone;
}

}  // namespace

// Picks the last transition at or before `utc`. With transitions 100 and 200, the instant 100
// finds 200 as the next one and so uses entry 0. The returned pointer refers into `types` and is
// valid only while this zone lives and its types are unchanged.
TzifZone::Period TzifZone::period_at(std::chrono::sys_seconds utc) const {
  const std::int64_t t = utc.time_since_epoch().count();
  const auto after = std::upper_bound(transitions.begin(), transitions.end(), t);
  if (after == transitions.begin()) return {&types.front(), transitions.empty()};
  const auto i = static_cast<std::size_t>(after - transitions.begin()) - 1;
  return {&types[type_index[i]], after == transitions.end()};
}

std::optional<TzifZone> parse_tzif(std::string_view bytes) {
  Reader in(bytes);
  const auto first = read_header(in);
  if (!first) return std::nullopt;
  if (first->version == '\0') return read_block(in, *first, 4);
  // The first block is for readers of 32-bit times only; the second header
  // and its 64-bit block follow it, then the footer.
  if (!in.has(block_size(*first, 4))) return std::nullopt;
  // Moves to the second header without interpreting the first block, whose counts may differ from
  // the second's.
  in.skip(static_cast<std::size_t>(block_size(*first, 4)));
  const auto second = read_header(in);
  if (!second) return std::nullopt;
  auto zone = read_block(in, *second, 8);
  if (!zone) return std::nullopt;
  // "\n<rule>\n"; a file without one keeps its last period for good.
  const std::string_view rest = in.rest();
  if (rest.starts_with('\n')) {
    const std::size_t end = rest.find('\n', 1);
    // For "\nUTC0\n" the closing newline is at 5, so 4 characters are taken from position 1.
    if (end != std::string_view::npos) zone->footer = std::string(rest.substr(1, end - 1));
  }
  return zone;
}

}  // namespace orv::user_time
