// The JSON text side of the record reader: a cursor that reads the text one
// step at a time and places every failure where reading stopped.
#include "config/json_record.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/text.h"

namespace orv::config::json_record {
namespace {

// Containers nest at most this deep; deeper text is refused instead of
// exhausting the stack.
constexpr std::size_t kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Each kind fills only its own field of Number. Integers stay integers in the JSON value, so
// 18446744073709551615 keeps all its digits, which a double could not hold.
nlohmann::json number_json(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return n.u;
    case Number::Kind::Signed:
      return n.i;
    case Number::Kind::Float:
      break;
  }
  return n.f;
}

}  // namespace

// ---- Number -------------------------------------------------------------------

std::string Number::found() const {
  // The same spelling as values read from parsed JSON.
  const nlohmann::json value = number_json(*this);
  return toml_record::Node::json(value).found();
}

// A Float leaves u at 0 and would print as "0", so callers rule that kind out first, as
// read_integer does.
std::string Number::integer_text() const {
  return kind == Kind::Signed ? std::to_string(i) : std::to_string(u);
}

// ---- Cursor -------------------------------------------------------------------

std::optional<char> Cursor::peek() {
  // White space is consumed for good but the byte returned is not, so calling peek again gives the
  // same byte, and a peek_error made right after it points at that byte.
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

namespace {
Position position_of(std::string_view text, std::size_t index) {
  const std::string_view before = text.substr(0, index);
  const auto nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) {
    if (text[i] == '\n') ++line;
  }
  return Position{line, static_cast<std::uint32_t>(index - line_start), 1};
}
}  // namespace

Position Cursor::position() const { return position_of(text_, index_); }

Position Cursor::peek_position() const {
  // Counts the next byte as if it were read. The clamp makes this equal to position() at the end
  // of the text, where no next byte exists.
  return position_of(text_, std::min(index_ + 1, text_.size()));
}

Failure Cursor::error(std::string message) const { return Failure{std::move(message), position()}; }

Failure Cursor::peek_error(std::string message) const {
  return Failure{std::move(message), peek_position()};
}

// Takes exactly four digits of either case, highest first: "00e9" builds up as 0, 0, 14, 233. A
// wrong byte is consumed before it is judged, so the failure is placed just past it.
Step Cursor::hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (index_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[index_++];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::unexpected(error("invalid escape"));
    }
    out = out * 16 + digit;
  }
  return {};
}

Read<std::string> Cursor::string() {
  std::string out;
  // Start of the raw bytes not yet copied to out. For ab\ncd followed by the closing quote, the
  // backslash flushes "ab", the escape appends a newline, run moves to the "c", and the quote
  // flushes "cd".
  std::size_t run = index_;
  // Raw bytes are copied in runs; each run must be UTF-8 on its own, since
  // escapes always produce whole characters.
  auto flush = [&]() -> Step {
    const std::string_view raw = text_.substr(run, index_ - run);
    if (!util::is_valid_utf8(raw)) return std::unexpected(error("invalid unicode code point"));
    out.append(raw);
    return {};
  };
  while (true) {
    if (index_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[index_];
    if (c == '"') {
      // Flushing comes before the quote is consumed, which keeps the quote out of the copied run.
      if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
      ++index_;
      return out;
    }
    if (c == '\\') {
      if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
      ++index_;
      if (index_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
      const char e = text_[index_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (auto h = hex4(cp); !h) return std::unexpected(std::move(h.error()));
          // A trailing surrogate is valid only as the second half of a pair, which the branch
          // below consumes, so one met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(error("lone trailing surrogate in hex escape"));
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
              if (index_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            index_ += 2;
            std::uint32_t low = 0;
            if (auto h = hex4(low); !h) return std::unexpected(std::move(h.error()));
            if (low < 0xDC00 || low > 0xDFFF) {
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          util::append_utf8(static_cast<char32_t>(cp), out);
          break;
        }
        default:
          return std::unexpected(error("invalid escape"));
      }
      run = index_;
      continue;
    }
    // Where char is signed, bytes from 0x80 up are negative; without the cast, every non-ASCII
    // character would be taken for a control character.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++index_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++index_;
  }
}

// Walks the JSON grammar first and converts the digits afterwards, because from_chars alone would
// accept forms JSON forbids, such as 01. Reading stops at the first byte that cannot continue the
// number; whether that byte may follow is left to the caller.
Read<Number> Cursor::number() {
  const std::size_t start = index_;
  const bool negative = index_ < text_.size() && text_[index_] == '-';
  if (negative) ++index_;
  if (index_ >= text_.size()) return std::unexpected(error(std::string(detail::kEofValue)));
  const char lead = text_[index_++];
  // A leading zero must be the whole integer part: 0.5 and 0e1 pass, 05 fails.
  if (lead == '0') {
    if (index_ < text_.size() && is_digit(text_[index_])) {
      return std::unexpected(peek_error("invalid number"));
    }
  } else if (is_digit(lead)) {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  } else {
    return std::unexpected(error("invalid number"));
  }
  const std::size_t int_end = index_;
  bool is_float = false;
  // Shared by the fraction and the exponent. Both need at least one digit, so "1." and "1e+" fail.
  auto digits = [&]() -> Step {
    if (index_ >= text_.size()) return std::unexpected(peek_error(std::string(detail::kEofValue)));
    if (!is_digit(text_[index_])) return std::unexpected(peek_error("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    return {};
  };
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    if (auto d = digits(); !d) return std::unexpected(std::move(d.error()));
    is_float = true;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (auto d = digits(); !d) return std::unexpected(std::move(d.error()));
    is_float = true;
  }

  Number n;
  if (!is_float) {
    // from_chars accepts no minus sign for an unsigned type, so the sign is stepped over here and
    // applied again below.
    const std::size_t digits_start = start + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] =
        std::from_chars(text_.data() + digits_start, text_.data() + int_end, magnitude);
    (void)ptr;
    if (ec == std::errc{}) {
      if (!negative) {
        n.kind = Number::Kind::Unsigned;
        n.u = magnitude;
        return n;
      }
      constexpr auto kMinMagnitude =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        n.kind = Number::Kind::Signed;
        // 2^63 does not fit a positive int64_t, so it cannot be cast and then negated;
        // -9223372036854775808 is therefore mapped directly. One further down,
        // -9223372036854775809, exceeds kMinMagnitude and goes on to the float path.
        n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return n;
      }
    }
    // -0 and integers beyond 64 bits are held as floats.
  }
  // strtod below needs a terminated string, which a view into the middle of the text does not
  // give.
  const std::string literal(text_.substr(start, index_ - start));
  double value = 0;
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)ptr;
  // from_chars reports too large and too small with the same code and leaves value untouched.
  // strtod tells them apart: 1e400 comes back infinite, 1e-400 as 0.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or the nearest subnormal); overflow is refused.
    errno = 0;
    value = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(value)) return std::unexpected(error("number out of range"));
  } else if (ec != std::errc{}) {
    return std::unexpected(error("invalid number"));
  }
  n.kind = Number::Kind::Float;
  n.f = value;
  return n;
}

// The byte is consumed before it is compared, so "nulx" fails at column 4, past the x. What
// follows a complete literal is not checked here: the x of "nullx" is left for the enclosing
// container or end() to refuse.
Step Cursor::ident(std::string_view rest) {
  for (const char want : rest) {
    if (index_ >= text_.size()) return std::unexpected(error(std::string(detail::kEofValue)));
    if (text_[index_++] != want) return std::unexpected(error("expected ident"));
  }
  return {};
}

// A refusal leaves depth_ unchanged, so leave() must be called only after an enter() that
// succeeded.
Step Cursor::enter() {
  // The outermost array or object is the first level; the 128th is refused.
  if (depth_ + 1 >= kMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
  ++depth_;
  return {};
}

// The closing bracket is seen but not consumed; end_seq does that. The caller sets first to true
// once per array, so that a comma counts as a separator only after an item: in "[,1]" the comma
// stays in place and the item's reader refuses it.
Read<bool> Cursor::next_element(bool& first) {
  auto p = peek();
  if (!p) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*p == ']') return false;
  if (*p == ',' && !first) {
    bump();
    p = peek();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error("expected `,` or `]`"));
  }
  if (!p) return std::unexpected(peek_error(std::string(detail::kEofValue)));
  if (*p == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

// None means the closing brace is next, left there for end_map. An empty key "" is a real key and
// comes back as a present, empty string. On success the cursor stands before the colon, which
// colon() must consume.
Read<std::optional<std::string>> Cursor::next_key(bool& first) {
  auto p = peek();
  if (!p) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*p == '}') return std::optional<std::string>{};
  if (*p == ',' && !first) {
    bump();
    p = peek();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error("expected `,` or `}`"));
  }
  if (!p) return std::unexpected(peek_error(std::string(detail::kEofValue)));
  if (*p == '}') return std::unexpected(peek_error("trailing comma"));
  if (*p != '"') return std::unexpected(peek_error("key must be a string"));
  bump();
  auto key = string();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string>(*std::move(key));
}

Step Cursor::colon() {
  const auto p = peek();
  if (!p) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*p != ':') return std::unexpected(peek_error("expected `:`"));
  bump();
  return {};
}

// Also runs after an item has failed; each_element then returns the earlier failure and drops this
// one. For a record in array form it is the check for surplus items: "[1,2,3]" read into two keys
// stops before the second comma, and the 3 behind it makes this fail.
Step Cursor::end_seq() {
  const auto p = peek();
  if (!p) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*p == ']') {
    bump();
    return {};
  }
  if (*p == ',') {
    bump();
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

// Consuming the brace here is what places a missing field just past the object: read_record calls
// this before it positions that failure, so "{}" reports column 2. In the header's readers the
// other branches are reached only after an earlier failure, which takes precedence.
Step Cursor::end_map() {
  const auto p = peek();
  if (!p) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*p == '}') {
    bump();
    return {};
  }
  if (*p == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

// peek passes over closing white space, so "1 \n" is accepted while "1 2" fails at column 3.
Step Cursor::end() {
  if (peek()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// One walk serves both value() and skip(): with a null out nothing is stored but the grammar is
// checked just the same, so a broken value under an unknown key still fails the read. Nested
// values recurse through each_element and each_entry, whose enter() bounds the depth. After a
// failure *out may be partly filled, and value() discards it.
Step Cursor::parse(nlohmann::json* out) {
  const auto p = peek();
  if (!p) return std::unexpected(peek_error(std::string(detail::kEofValue)));
  switch (*p) {
    case 'n':
      bump();
      if (auto e = ident("ull"); !e) return e;
      if (out) *out = nullptr;
      return {};
    case 't':
    case 'f': {
      bump();
      // p holds a copy of the byte, so it still tells t from f after the bump.
      const bool value = *p == 't';
      if (auto e = ident(value ? "rue" : "alse"); !e) return e;
      if (out) *out = value;
      return {};
    }
    case '"': {
      bump();
      auto s = string();
      if (!s) return std::unexpected(std::move(s.error()));
      if (out) *out = *std::move(s);
      return {};
    }
    case '[':
      // Set before any item is read, so that "[]" gives an empty array and not the null a fresh
      // json value holds.
      if (out) *out = nlohmann::json::array();
      return each_element([&]() -> Step {
        nlohmann::json item;
        if (auto e = parse(out ? &item : nullptr); !e) return e;
        if (out) out->push_back(std::move(item));
        return {};
      });
    case '{':
      if (out) *out = nlohmann::json::object();
      return each_entry([&](std::string key) -> Step {
        nlohmann::json item;
        if (auto e = parse(out ? &item : nullptr); !e) return e;
        // Assigning through operator[] replaces an earlier entry, so {"a":1,"a":2} ends with 2; an
        // insert would keep the 1.
        if (out) (*out)[std::move(key)] = std::move(item);
        return {};
      });
    default:
      break;
  }
  if (*p == '-' || is_digit(*p)) {
    auto n = number();
    if (!n) return std::unexpected(std::move(n.error()));
    if (out) *out = number_json(*n);
    return {};
  }
  return std::unexpected(peek_error("expected value"));
}

Read<nlohmann::json> Cursor::value() {
  nlohmann::json out;
  if (auto e = parse(&out); !e) return std::unexpected(std::move(e.error()));
  return out;
}

Step Cursor::skip() { return parse(nullptr); }

// A scalar is read to its end so that error() points past it: a bool wanted from "5" fails at
// column 1. If the scalar itself is malformed, its syntax failure is returned in place of the type
// message. For an array or object the cursor stays before the bracket, and its content is not
// examined.
Failure Cursor::invalid_type(std::string_view expected) {
  const auto p = peek();
  if (!p) return peek_error(std::string(detail::kEofValue));
  std::string found;
  switch (*p) {
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    case 'n':
    case 't':
    case 'f':
    case '"': {
      nlohmann::json value;
      if (auto e = parse(&value); !e) return std::move(e.error());
      found = toml_record::Node::json(value).found();
      break;
    }
    default: {
      // A byte that starts no JSON value is a syntax error, not a type mismatch.
      if (*p != '-' && !is_digit(*p)) return peek_error("expected value");
      auto n = number();
      if (!n) return std::move(n.error());
      found = n->found();
    }
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// ---- Error texts --------------------------------------------------------------

std::string error_text(const Failure& failure) {
  if (!failure.at) return failure.message;
  return fmt::format("{} at line {} column {}", failure.message, failure.at->line, failure.at->column);
}

namespace detail {

// For an integer that is well-formed but outside the target type's range, such as 300 for
// std::uint8_t.
std::string invalid_value_text(const Number& n, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", n.integer_text(), expected);
}

// The index is zero-based and so equals the number of items read: "[1]" for a record with two
// required keys gives length 1 and "2 elements". The key count includes optional keys.
std::string invalid_length_text(std::size_t at, std::string_view record, std::size_t keys) {
  return fmt::format("invalid length {}, expected struct {} with {} element{}", at, record, keys,
                     keys == 1 ? "" : "s");
}

std::string duplicate_field_text(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Variants are listed in the order given, as in "unknown variant `c`, expected one of `a`, `b`".
// Each entry adds its backticks, so list is empty only before the first one and the separator test
// holds even for an empty name.
std::string unknown_variant_text(std::string_view value, std::span<const std::string_view> variants) {
  std::string list;
  for (const auto& v : variants) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", v);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", value, list);
}

}  // namespace detail
}  // namespace orv::config::json_record
