// Both JSON writers walk the records' own field declarations, so a field
// added to a record reaches both forms at once. The text writer is our own
// (no intermediate value); the value writer builds nlohmann values, whose
// objects keep their keys sorted. The text writer also writes the value's
// own text (keys sorted, numbers by nlohmann's formatter) for the daemon's
// search replies, where building the value cost more than the search.
#include "memory/search_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <vector>
#include <cmath>
#include <type_traits>
#include <utility>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory {
namespace {

// Optional members that are left out when absent instead of written null.
constexpr std::array<std::string_view, 3> kOmittedWhenAbsent = {"source_ref", "key_hit", "rerank"};

bool omitted_when_absent(std::string_view key) {
  for (const std::string_view k : kOmittedWhenAbsent) {
    if (k == key) return true;
  }
  return false;
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Hands each declared member to `each(key, member)`.
template <class Each>
struct Fields {
  Each& each;
  template <class T>
  void operator()(std::string_view key, T& member) {
    each(key, member);
  }
  template <class T>
  void required(std::string_view key, T& member) {
    each(key, member);
  }
  template <class T>
  void item_required(std::string_view key, T& member) {
    each(key, member);
  }
};

template <class Record, class Each>
void for_each_field(const Record& record, Each&& each) {
  Fields<std::remove_reference_t<Each>> f{each};
  // fields() is declared once for reading and writing; writing only reads.
  const_cast<Record&>(record).fields(f);
}

// The declaration positions of Record's members in the order of their keys,
// which is the order nlohmann's objects keep.
template <class Record>
const std::vector<std::size_t>& sorted_positions() {
  static const std::vector<std::size_t> order = [] {
    std::vector<std::string_view> keys;
    const Record probe{};
    for_each_field(probe, [&](std::string_view key, const auto&) { keys.push_back(key); });
    std::vector<std::size_t> at(keys.size());
    std::iota(at.begin(), at.end(), std::size_t{0});
    std::sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return at;
  }();
  return order;
}

class TextWriter {
 public:
  // `as_value`: keys sorted and numbers written as the value's dump()
  // writes them; else declaration order.
  explicit TextWriter(bool as_value = false) : as_value_(as_value) {}

  template <class T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      out_ += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
      char buf[24];
      const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
      out_.append(buf, end);
    } else if constexpr (std::is_floating_point_v<T>) {
      number(static_cast<double>(v));
    } else if constexpr (is_optional<T>::value) {
      if (v) {
        value(*v);
      } else {
        out_ += "null";
      }
    } else {
      record(v);
    }
  }

  template <class Record>
  void record(const Record& r) {
    out_ += '{';
    bool first = true;
    auto member_text = [&](std::string_view key, const auto& member) {
      if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
        if (!member && omitted_when_absent(key)) return;
      }
      if (!first) out_ += ',';
      first = false;
      string(key);
      out_ += ':';
      value(member);
    };
    if (!as_value_) {
      for_each_field(r, member_text);
    } else {
      // A record has a score of members: a walk per member is cheaper than
      // gathering them.
      for (const std::size_t want : sorted_positions<Record>()) {
        std::size_t at = 0;
        for_each_field(r, [&](std::string_view key, const auto& member) {
          if (at++ == want) member_text(key, member);
        });
      }
    }
    out_ += '}';
  }

  void raw(char c) { out_ += c; }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  bool valid() const { return valid_; }
  std::string take() { return std::move(out_); }

 private:
  void number(double v) {
    if (!std::isfinite(v)) {
      out_ += "null";
      return;
    }
    if (as_value_) {
      char buf[64];
      const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
      out_.append(buf, static_cast<std::size_t>(end - buf));
      return;
    }
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    const std::string_view digits(buf, static_cast<std::size_t>(end - buf));
    out_ += digits;
    // Whole numbers keep a fraction so they read back as floating point.
    if (digits.find_first_of(".eEn") == std::string_view::npos) out_ += ".0";
  }

  void string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    // The bytes between two that need escaping go in whole: a chunk text
    // is hundreds of bytes, nearly all of them plain. Only a text with a
    // byte past ASCII needs the UTF-8 check.
    std::size_t plain = 0;
    unsigned high = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto u = static_cast<unsigned char>(s[i]);
      high |= u;
      if (u >= 0x20 && u != '"' && u != '\\') continue;
      out_.append(s.data() + plain, i - plain);
      plain = i + 1;
      switch (u) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += kHex[u >> 4];
          out_ += kHex[u & 0xF];
      }
    }
    out_.append(s.data() + plain, s.size() - plain);
    out_ += '"';
    if ((high & 0x80) != 0 && !util::is_valid_utf8(s)) valid_ = false;
  }

  const bool as_value_;
  std::string out_;
  bool valid_ = true;
};

template <class T>
nlohmann::json to_value(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return nlohmann::json(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return nullptr;
    return nlohmann::json(static_cast<double>(v));
  } else if constexpr (is_optional<T>::value) {
    if (!v) return nullptr;
    return to_value(*v);
  } else {
    auto out = nlohmann::json::object();
    for_each_field(v, [&](std::string_view key, const auto& member) {
      if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
        if (!member && omitted_when_absent(key)) return;
      }
      out[std::string(key)] = to_value(member);
    });
    return out;
  }
}

template <class Record>
Result<std::string> text_of(const Record& record) {
  TextWriter w;
  w.record(record);
  if (!w.valid()) return fail("JSON text must be valid UTF-8");
  return w.take();
}

// The array of `results` in either key order, its room reserved up front.
Result<std::string> records_text(std::span<const SearchResult> results, bool as_value) {
  TextWriter w(as_value);
  std::size_t bytes = 2;
  for (const SearchResult& r : results) bytes += r.text.size() + r.path.size() + r.chunk_id.size() + 768;
  w.reserve(bytes);
  w.raw('[');
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) w.raw(',');
    w.record(results[i]);
  }
  w.raw(']');
  if (!w.valid()) return fail("JSON text must be valid UTF-8");
  return w.take();
}

}  // namespace

Result<std::string> json_text(const SearchResult& result) { return text_of(result); }
Result<std::string> json_text(const ScoreBreakdown& parts) { return text_of(parts); }
Result<std::string> json_text(const KeyHit& key) { return text_of(key); }
Result<std::string> json_text(const PageDocument& document) { return text_of(document); }

Result<std::string> json_text(std::span<const SearchResult> results) { return records_text(results, false); }

Result<std::string> json_value_dump(std::span<const SearchResult> results) { return records_text(results, true); }

nlohmann::json json_value(const SearchResult& result) { return to_value(result); }
nlohmann::json json_value(const ScoreBreakdown& parts) { return to_value(parts); }
nlohmann::json json_value(const KeyHit& key) { return to_value(key); }
nlohmann::json json_value(const PageDocument& document) { return to_value(document); }

nlohmann::json json_value(std::span<const SearchResult> results) {
  auto out = nlohmann::json::array();
  for (const SearchResult& r : results) out.push_back(to_value(r));
  return out;
}

Result<std::string> json_value_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace orv::memory
