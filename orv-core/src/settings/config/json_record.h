// Typed reading of records straight from JSON text, and writing records as
// JSON objects. The records are the same `fields(auto& f)` declarations that
// toml_record reads from TOML text and from parsed JSON values (see
// toml_record.h for how a record declares itself and its keys).
//
// Two forms of reading, one set of rules:
//   - read_value<T>(json): from an already parsed value (toml_record's
//     from_json). Object keys come sorted and a key written twice in the text
//     has already collapsed to its last value.
//   - read_text<T>(text) / from_text<T>(text): straight from the text, while
//     it is read. Entries are met in document order, a record key given twice
//     in one object fails with "duplicate field `<key>`", and every failure
//     carries the place where reading stopped; error_text() shows it as
//     "<message> at line <L> column <C>" (the column counts the bytes read on
//     that line, so a value's error points just past the value).
//
// The array form of a record in JSON text is always read strictly: item i is
// key i; items may end early only where the key is neither required nor
// declared with `f.item_required`; the failure names the position of the
// first such missing item ("invalid length <i>, expected struct <Name> with
// <N> elements"); an array with more items than keys fails with "trailing
// characters" (or "trailing comma" when only ",]" follows). Records that set
// `kStrictArray` get the same reading from parsed values, where the long
// array fails with "invalid length <n>, expected fewer elements in array".
//
// Member types are those of toml_record, plus nlohmann::json for "any JSON
// value" (null kept; std::optional<nlohmann::json> turns null into none).
// A type may read itself from text with `static Read<T> read_text(Cursor&)`;
// a type that only has `read_node` is read from the value parsed at the
// cursor, its failure placed just past that value.
//
// Writing (to_json) gives an nlohmann::ordered_json object whose keys follow
// the declared order; none is written as null.
//
// Everything here is pure and thread-safe; a Cursor belongs to one reading.
//
// The header runs past the usual size because the reading is template code
// that follows each record's fields(); the cursor's steps live in the .cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/toml_record.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::config::json_record {

using toml_record::Failure;
using toml_record::Position;
using toml_record::Read;
using Step = std::expected<void, Failure>;

// A JSON number as the text wrote it. Integers without fraction or exponent
// are Unsigned when non-negative and within 64 bits, Signed when negative and
// within 64 bits; everything else (and -0) is Float.
struct Number {
  enum class Kind : unsigned char { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // As "invalid type" messages name it: "integer `5`", "floating point `1.5`".
  std::string found() const;
  // The integer's decimal text (Unsigned and Signed).
  std::string integer_text() const;
};

// A position in JSON text, with the low-level steps of reading it. Readers
// call peek() to look at the next value's first byte (white space skipped)
// and then one of the steps below. Failures carry the place where reading
// stopped.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, or none at the end of the text.
  std::optional<char> peek();
  void bump() { ++index_; }

  // Just past the last byte read / at the next byte.
  Position position() const;
  Position peek_position() const;
  Failure error(std::string message) const;
  Failure peek_error(std::string message) const;

  // The string whose opening quote has just been consumed.
  Read<std::string> string();
  // The number starting at the next byte ('-' or a digit).
  Read<Number> number();
  // The rest of a literal whose first byte was consumed ("ull" of null).
  Step ident(std::string_view rest);
  // Any value, kept as parsed JSON (a key written twice keeps its last value).
  Read<nlohmann::json> value();
  // Any value, checked and dropped.
  Step skip();
  // "invalid type: <found>, expected <what>" for the value at the cursor; a
  // scalar is consumed first, an array or object is not.
  Failure invalid_type(std::string_view expected);

  // Containers. enter() before consuming '[' or '{', leave() after the end.
  Step enter();
  void leave() { --depth_; }
  // Whether another item follows in the array being read (commas consumed).
  Read<bool> next_element(bool& first);
  // The next key of the object being read, or none at its end.
  Read<std::optional<std::string>> next_key(bool& first);
  Step colon();
  Step end_seq();
  Step end_map();
  // Only white space may follow the document.
  Step end();

  // The whole array / object whose opening byte is next: `item()` reads one
  // element, `entry(key)` one value (its colon already consumed). The first
  // failure stops the read; the container is left either way.
  template <class F>
  Step each_element(F&& item);
  template <class F>
  Step each_entry(F&& entry);

 private:
  Step parse(nlohmann::json* out);
  Step hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;
};

template <class F>
Step Cursor::each_element(F&& item) {
  if (auto e = enter(); !e) return e;
  bump();
  Step result;
  bool first = true;
  while (true) {
    auto more = next_element(first);
    if (!more) {
      result = std::unexpected(std::move(more.error()));
      break;
    }
    if (!*more) break;
    if (result = item(); !result) break;
  }
  auto end = end_seq();
  leave();
  return result ? end : result;
}

template <class F>
Step Cursor::each_entry(F&& entry) {
  if (auto e = enter(); !e) return e;
  bump();
  Step result;
  bool first = true;
  while (true) {
    auto key = next_key(first);
    if (!key) {
      result = std::unexpected(std::move(key.error()));
      break;
    }
    if (!*key) break;
    if (result = colon(); !result) break;
    if (result = entry(**std::move(key)); !result) break;
  }
  auto end = end_map();
  leave();
  return result ? end : result;
}

// The failure as a caller shows it: the message, and " at line L column C"
// when it came from JSON text.
std::string error_text(const Failure& failure);

template <class T>
Read<T> read_at(Cursor& cursor);

// Reads the whole text as T; only white space may follow it.
template <class T>
Read<T> from_text(std::string_view text) {
  Cursor cursor(text);
  auto out = read_at<T>(cursor);
  if (!out) return out;
  if (auto end = cursor.end(); !end) return std::unexpected(std::move(end.error()));
  return out;
}

// The same with the failure as its error text (position included).
template <class T>
Result<T> read_text(std::string_view text) {
  auto out = from_text<T>(text);
  if (!out) return fail(error_text(out.error()));
  return *std::move(out);
}

// Reads T from a parsed value; the error is the bare reader text.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  auto out = toml_record::from_json<T>(value);
  if (!out) return fail(error_text(out.error()));
  return *std::move(out);
}

// Reads the value at the cursor as parsed JSON, then T from that value; a
// failure is placed just past the value.
template <class T>
Read<T> read_parsed_at(Cursor& cursor) {
  auto value = cursor.value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto out = toml_record::from_json<T>(*value);
  if (!out) return std::unexpected(cursor.error(std::move(out.error().message)));
  return out;
}

template <class T>
nlohmann::ordered_json to_json(const T& value);

namespace detail {

using toml_record::detail::each_key;
using toml_record::detail::KeyOpts;

template <class T>
concept TextCustom = requires(Cursor& c) {
  { T::read_text(c) } -> std::same_as<Read<T>>;
};

inline constexpr std::string_view kEofValue = "EOF while parsing a value";

std::string invalid_value_text(const Number& n, std::string_view expected);
std::string invalid_length_text(std::size_t at, std::string_view record, std::size_t keys);
std::string duplicate_field_text(std::string_view key);
std::string missing_field_text(std::string_view key);
std::string unknown_variant_text(std::string_view value, std::span<const std::string_view> variants);

template <class T>
Read<T> read(Cursor& c, bool usize);

template <class N>
Read<N> read_integer(Cursor& c, std::string_view name) {
  const auto p = c.peek();
  if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
  if (*p != '-' && (*p < '0' || *p > '9')) return std::unexpected(c.invalid_type(name));
  auto n = c.number();
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::Unsigned:
      if (std::in_range<N>(n->u)) return static_cast<N>(n->u);
      break;
    case Number::Kind::Signed:
      if (std::in_range<N>(n->i)) return static_cast<N>(n->i);
      break;
    case Number::Kind::Float:
      return std::unexpected(
          c.error("invalid type: " + n->found() + ", expected " + std::string(name)));
  }
  return std::unexpected(c.error(invalid_value_text(*n, name)));
}

template <class E>
Read<E> read_variant(Cursor& c) {
  const auto p = c.peek();
  const std::string expected = "enum " + std::string(enum_name(E{}));
  if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
  if (*p != '"') return std::unexpected(c.invalid_type(expected));
  c.bump();
  auto text = c.string();
  if (!text) return std::unexpected(std::move(text.error()));
  const auto names = variant_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) return static_cast<E>(i);
  }
  const std::span<const std::string_view> list(names.data(), names.size());
  return std::unexpected(c.error(unknown_variant_text(*text, list)));
}

// Reads one member in place; a failure is kept in `error`.
template <class M>
void read_member(Cursor& c, M& member, bool usize, std::optional<Failure>& error) {
  auto v = read<M>(c, usize);
  if (v) {
    member = *std::move(v);
  } else {
    error = std::move(v.error());
  }
}

template <class R>
Read<R> read_record(Cursor& c) {
  constexpr bool kTableOnly = [] {
    if constexpr (requires { R::kTableOnly; }) return R::kTableOnly;
    return false;
  }();
  const auto p = c.peek();
  if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
  R record{};
  // `error` already carries its place; `pending` is placed once the
  // container has been closed, where reading of the record stops.
  std::optional<Failure> error;
  std::optional<std::string> pending;

  if (*p == '[' && !kTableOnly) {
    if (auto e = c.enter(); !e) return std::unexpected(std::move(e.error()));
    c.bump();
    std::size_t keys = 0;
    each_key(record, [&](std::size_t, std::string_view, auto&, KeyOpts) { ++keys; });
    bool first = true;
    each_key(record, [&](std::size_t i, std::string_view, auto& member, KeyOpts opts) {
      if (error || pending) return;
      auto more = c.next_element(first);
      if (!more) {
        error = std::move(more.error());
      } else if (*more) {
        read_member(c, member, opts.usize, error);
      } else if (opts.required || opts.item_required) {
        pending = invalid_length_text(i, R::kName, keys);
      }
    });
    auto end = c.end_seq();
    c.leave();
    if (error) return std::unexpected(*std::move(error));
    if (pending) return std::unexpected(c.error(*std::move(pending)));
    if (!end) return std::unexpected(std::move(end.error()));
    return record;
  }
  if (*p != '{') return std::unexpected(c.invalid_type("struct " + std::string(R::kName)));

  if (auto e = c.enter(); !e) return std::unexpected(std::move(e.error()));
  c.bump();
  std::vector<bool> present;
  bool first = true;
  while (!error && !pending) {
    auto key = c.next_key(first);
    if (!key) {
      error = std::move(key.error());
      break;
    }
    if (!*key) break;
    bool matched = false;
    each_key(record, [&](std::size_t i, std::string_view name, auto& member, KeyOpts opts) {
      if (matched || name != **key) return;
      matched = true;
      if (present.size() <= i) present.resize(i + 1);
      if (present[i]) {
        pending = duplicate_field_text(name);
        return;
      }
      present[i] = true;
      if (auto colon = c.colon(); !colon) {
        error = std::move(colon.error());
        return;
      }
      read_member(c, member, opts.usize, error);
    });
    if (matched) continue;
    if (auto colon = c.colon(); !colon) {
      error = std::move(colon.error());
    } else if (auto skipped = c.skip(); !skipped) {
      error = std::move(skipped.error());
    }
  }
  if (!error && !pending) {
    each_key(record, [&](std::size_t i, std::string_view name, auto&, KeyOpts opts) {
      if (!pending && opts.required && (i >= present.size() || !present[i])) {
        pending = missing_field_text(name);
      }
    });
  }
  auto end = c.end_map();
  c.leave();
  if (error) return std::unexpected(*std::move(error));
  if (pending) return std::unexpected(c.error(*std::move(pending)));
  if (!end) return std::unexpected(std::move(end.error()));
  return record;
}

template <class T>
Read<T> read(Cursor& c, bool usize) {
  using namespace toml_record::detail;
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return c.value();
  } else if constexpr (TextCustom<T>) {
    return T::read_text(c);
  } else if constexpr (Custom<T>) {
    return read_parsed_at<T>(c);
  } else if constexpr (std::is_same_v<T, std::string>) {
    const auto p = c.peek();
    if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
    if (*p != '"') return std::unexpected(c.invalid_type("a string"));
    c.bump();
    return c.string();
  } else if constexpr (std::is_same_v<T, bool>) {
    const auto p = c.peek();
    if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
    if (*p != 't' && *p != 'f') return std::unexpected(c.invalid_type("a boolean"));
    c.bump();
    const bool value = *p == 't';
    if (auto e = c.ident(value ? "rue" : "alse"); !e) return std::unexpected(std::move(e.error()));
    return value;
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer<T>(c, usize ? std::string_view("usize") : integer_name<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    const auto p = c.peek();
    if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
    if (*p != '-' && (*p < '0' || *p > '9')) return std::unexpected(c.invalid_type("f64"));
    auto n = c.number();
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
      case Number::Kind::Unsigned:
        return static_cast<double>(n->u);
      case Number::Kind::Signed:
        return static_cast<double>(n->i);
      case Number::Kind::Float:
        break;
    }
    return n->f;
  } else if constexpr (is_optional<T>::value) {
    if (c.peek() == 'n') {
      c.bump();
      if (auto e = c.ident("ull"); !e) return std::unexpected(std::move(e.error()));
      return T{};
    }
    auto v = read<typename T::value_type>(c, usize);
    if (!v) return std::unexpected(std::move(v.error()));
    return T(*std::move(v));
  } else if constexpr (is_vector<T>::value) {
    const auto p = c.peek();
    if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
    if (*p != '[') return std::unexpected(c.invalid_type("a sequence"));
    T out;
    auto read_all = c.each_element([&]() -> Step {
      auto v = read<typename T::value_type>(c, usize);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(*std::move(v));
      return {};
    });
    if (!read_all) return std::unexpected(std::move(read_all.error()));
    return out;
  } else if constexpr (is_string_map<T>::value) {
    const auto p = c.peek();
    if (!p) return std::unexpected(c.peek_error(std::string(kEofValue)));
    if (*p != '{') return std::unexpected(c.invalid_type("a map"));
    T out;
    auto read_all = c.each_entry([&](std::string key) -> Step {
      auto v = read<typename T::mapped_type>(c, usize);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(key), *std::move(v));
      return {};
    });
    if (!read_all) return std::unexpected(std::move(read_all.error()));
    return out;
  } else if constexpr (Variant<T>) {
    return read_variant<T>(c);
  } else if constexpr (Record<T>) {
    return read_record<T>(c);
  } else {
    static_assert(sizeof(T) == 0, "no JSON text reading for this member type");
  }
}

template <class T>
nlohmann::ordered_json write(const T& value) {
  using namespace toml_record::detail;
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return nlohmann::ordered_json(value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_arithmetic_v<T>) {
    return nlohmann::ordered_json(value);
  } else if constexpr (is_optional<T>::value) {
    if (!value) return nullptr;
    return write(*value);
  } else if constexpr (is_vector<T>::value) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(write(item));
    return out;
  } else if constexpr (is_string_map<T>::value) {
    std::vector<const typename T::value_type*> entries;
    for (const auto& entry : value) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    auto out = nlohmann::ordered_json::object();
    for (const auto* entry : entries) out[entry->first] = write(entry->second);
    return out;
  } else if constexpr (Variant<T>) {
    return nlohmann::ordered_json(std::string(variant_names(T{})[static_cast<std::size_t>(value)]));
  } else if constexpr (Record<T>) {
    auto out = nlohmann::ordered_json::object();
    // fields() is written once for reading and writing; writing only reads.
    each_key(const_cast<T&>(value), [&](std::size_t, std::string_view key, auto& member, KeyOpts) {
      out[std::string(key)] = write(member);
    });
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing for this member type");
  }
}

}  // namespace detail

template <class T>
Read<T> read_at(Cursor& cursor) {
  return detail::read<T>(cursor, false);
}

template <class T>
nlohmann::ordered_json to_json(const T& value) {
  return detail::write(value);
}

}  // namespace orv::config::json_record
