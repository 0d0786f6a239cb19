// Typed reading of configuration records from TOML text (and, for records
// that also arrive as JSON, from JSON values): one set of rules and one set of
// error texts for every file the system reads.
//
// A record is a plain struct that names itself and lists its keys once, in
// key order (the order of its array form, and the order in which a missing
// key is looked for):
//
//   struct AgentSpec {
//     static constexpr std::string_view kName = "AgentSpec";
//     std::string name;
//     std::optional<std::string> note;
//     std::uint32_t limit = 10;  // the value of an absent key
//     void fields(auto& f) {
//       f.required("name", name);
//       f("note", note);
//       f("limit", limit);
//     }
//   };
//
// Reading a record from a table: entries are met in document order, keys are
// matched byte for byte, keys the record does not list are skipped with their
// value, the first value that does not convert fails the whole reading, and
// afterwards the first required key (in key order) that was absent fails it
// with "missing field `<key>`". Absent keys keep the member's initial value:
// none for std::optional, empty for lists and maps.
//
// A record may also be written as an array of its values in key order.
// Trailing values may be left off down to the last required key; a shorter
// array fails with "invalid length <n>, expected struct <Name> with <k>
// elements"; values beyond the last key are ignored. A TOML date-time where a
// record is expected reads as a table holding only undeclared keys. A record
// may narrow this with optional constants:
//   kMinArray        the fewest values the array form takes
//   kRefuseLongArray an array longer than the key list fails like a short one
//   kTableOnly       only a table (or inline table) is a record
//   kStrictArray     the array form of JSON records: values are read in key
//                    order and may end early only where a key is neither
//                    required nor declared `f.item_required(key, member)`
//                    (optional in a table, but its array value must be
//                    there, null allowed); a short array fails naming the
//                    position of the first such missing value, "invalid
//                    length <i>, ...", a long one with "invalid length <n>,
//                    expected fewer elements in array"
//
// Member types: std::string, bool, every integer type (messages name them
// i8..u64; `f.usize(key, member)` declares a key that messages call usize),
// double, std::optional<T>, std::vector<T>, std::map / std::unordered_map from
// std::string, records, enums that offer `variant_names(E)` (an array of the
// spellings in enumerator order) and `enum_name(E)` by argument-dependent
// lookup, nlohmann::json (any value, kept as it is; see Node::to_json; a
// record with such a member includes <nlohmann/json.hpp>), and any type T
// with `static Read<T> read_node(const Node&)`.
//
// Errors: "invalid type: <found>, expected <what>", "invalid value: integer
// `<n>`, expected <type>", "missing field `<key>`", "unknown variant `<v>`,
// expected one of `a`, `b`", each with the position of the value (or table)
// it concerns when the value came from TOML text.
//
// Everything here is pure and thread-safe. A Node views memory owned by its
// Document (or JSON value) and must not outlive it.
//
// The header runs past the usual size because the reading is template code
// that follows each record's fields(); all that touches toml++ or nlohmann
// stays in toml_record.cpp, so including this header stays cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::config::toml_record {

// Where a value stands in the parsed text: 1-based line and column, and how
// many columns the value covers on that line.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t length = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// Why a reading failed: the bare message and, for TOML text, where.
struct Failure {
  std::string message;
  std::optional<Position> at;
};

template <class T>
using Read = std::expected<T, Failure>;

// A read-only view of one parsed value.
class Node {
 public:
  enum class Kind : unsigned char { String, Integer, Float, Boolean, DateTime, Array, Table, Null };
  struct Entry;

  // A view of a JSON value (null, numbers, strings, arrays and objects).
  static Node json(const nlohmann::json& value);

  Kind kind() const { return kind_; }
  const std::string& string() const;  // Kind::String only
  std::int64_t integer() const;       // Kind::Integer within the signed 64-bit range
  // A JSON integer above the signed 64-bit range; none for every other value.
  std::optional<std::uint64_t> large_unsigned() const;
  double floating() const;  // Kind::Float
  bool boolean() const;     // Kind::Boolean
  // Arrays: the values; tables: the entries.
  std::size_t size() const;
  Node operator[](std::size_t index) const;  // Kind::Array
  // Table entries in the order they were written.
  std::vector<Entry> entries() const;
  // The value as "invalid type" messages name it: `string "x"`,
  // "integer `5`", "floating point `1.5`", "boolean `true`", "sequence",
  // "map" (tables and date-times), "null".
  std::string found() const;
  // The integer's decimal text (Kind::Integer).
  std::string integer_text() const;
  // The value as a JSON value: strings, numbers, booleans, arrays and tables
  // (as objects) become their JSON counterparts, a TOML date, time or
  // date-time becomes its TOML text (for example "1979-05-27T07:32:00Z"); a
  // JSON value is copied.
  nlohmann::json to_json() const;
  std::optional<Position> position() const;

 private:
  friend class Document;
  enum class From : unsigned char { Toml, Json };
  Node(const void* value, From from);

  const void* value_;
  From from_;
  Kind kind_;
};

struct Node::Entry {
  std::string_view key;
  Node value;
};

// A parsed TOML text; owns what its Nodes view.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
  Node root() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  friend Read<Document> parse(std::string_view text);
  std::unique_ptr<Impl> impl_;
};

// Parses TOML text (UTF-8). Syntax errors, duplicate keys and text that is
// not UTF-8 fail with the parser's message and, where known, its position.
// Text the parser would crash on fails before it gets there, with a message
// of the same kind ("Error while parsing <what>: ...") at the character that
// breaks the rule: more than 4 MiB; a key more than 2048 segments below the
// root (counting those of its table header and of the keys of the inline
// tables around it); arrays and inline tables nested more than 128 deep;
// non-ASCII text outside strings and comments, or right after a line-ending
// backslash; and a few malformed shapes (a table header key that starts
// with no key character, `}` in an array, a date-time without its hour).
Read<Document> parse(std::string_view text);

// The failure in full, as shown to a person: "TOML parse error at line L,
// column C", the offending line with carets under the value, then the
// message. Without a position, just the message.
std::string describe(const Failure& failure, std::string_view text);

// The reader's error texts, positioned at `at`.
Failure invalid_type(const Node& at, std::string_view expected);
Failure invalid_integer(const Node& at, std::string_view expected);
Failure missing_field(const Node& at, std::string_view key);
Failure invalid_length(const Node& at, std::size_t given, std::string_view record,
                       std::size_t keys);
Failure unknown_variant(const Node& at, std::string_view value,
                        std::span<const std::string_view> variants);
// "invalid length <given>, expected fewer elements in array" (kStrictArray).
Failure too_many_items(const Node& at, std::size_t given);

template <class T>
Read<T> from_node(const Node& node);

// Parses `text` and reads its root table as T.
template <class T>
Read<T> from_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return from_node<T>(doc->root());
}

// Reads T from a JSON value by the same rules (a JSON null is an absent
// optional value; anything else meeting an optional reads the inner type).
template <class T>
Read<T> from_json(const nlohmann::json& value) {
  return from_node<T>(Node::json(value));
}

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

// Stands in for a reader where only the shape of fields() is checked.
struct Probe {
  template <class T>
  void operator()(std::string_view, T&) {}
  template <class T>
  void required(std::string_view, T&) {}
  template <class T>
  void usize(std::string_view, T&) {}
  template <class T>
  void item_required(std::string_view, T&) {}
};

template <class T>
concept Record = requires(T& t, Probe& p) {
  { T::kName } -> std::convertible_to<std::string_view>;
  t.fields(p);
};
template <class T>
concept Custom = requires(const Node& n) {
  { T::read_node(n) } -> std::same_as<Read<T>>;
};
template <class T>
concept Variant = std::is_enum_v<T> && requires(T e) {
  { enum_name(e) } -> std::convertible_to<std::string_view>;
  variant_names(e);
};

struct KeyOpts {
  bool required = false;
  bool usize = false;
  bool item_required = false;  // see kStrictArray
};

// Calls fn(index, key, member, opts) for each key of a record, in key order.
template <class Fn>
class EachKey {
 public:
  explicit EachKey(Fn& fn) : fn_(fn) {}
  template <class T>
  void operator()(std::string_view key, T& member) {
    fn_(index_++, key, member, KeyOpts{});
  }
  template <class T>
  void required(std::string_view key, T& member) {
    fn_(index_++, key, member, KeyOpts{.required = true});
  }
  template <class T>
  void usize(std::string_view key, T& member) {
    fn_(index_++, key, member, KeyOpts{.usize = true});
  }
  template <class T>
  void item_required(std::string_view key, T& member) {
    fn_(index_++, key, member, KeyOpts{.item_required = true});
  }

 private:
  Fn& fn_;
  std::size_t index_ = 0;
};

template <class R, class Fn>
void each_key(R& record, Fn fn) {
  EachKey<Fn> visitor(fn);
  record.fields(visitor);
}

struct KeyInfo {
  std::string_view name;
  bool required;
};

template <class R>
std::vector<KeyInfo> keys_of() {
  R probe{};
  std::vector<KeyInfo> keys;
  each_key(probe, [&](std::size_t, std::string_view key, auto&, KeyOpts opts) {
    keys.push_back({key, opts.required});
  });
  return keys;
}

template <class N>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<N>) {
    if constexpr (sizeof(N) == 1) return "i8";
    if constexpr (sizeof(N) == 2) return "i16";
    if constexpr (sizeof(N) == 4) return "i32";
    if constexpr (sizeof(N) == 8) return "i64";
  } else {
    if constexpr (sizeof(N) == 1) return "u8";
    if constexpr (sizeof(N) == 2) return "u16";
    if constexpr (sizeof(N) == 4) return "u32";
    if constexpr (sizeof(N) == 8) return "u64";
  }
}

template <class N>
Read<N> read_integer(const Node& n, std::string_view name) {
  if (n.kind() != Node::Kind::Integer) return std::unexpected(invalid_type(n, name));
  if (const auto big = n.large_unsigned()) {
    if (std::in_range<N>(*big)) return static_cast<N>(*big);
    return std::unexpected(invalid_integer(n, name));
  }
  const std::int64_t v = n.integer();
  if (!std::in_range<N>(v)) return std::unexpected(invalid_integer(n, name));
  return static_cast<N>(v);
}

template <class T>
Read<T> read_value(const Node& n, bool usize);

template <class E>
Read<E> read_variant(const Node& n) {
  const auto names = variant_names(E{});
  const std::span<const std::string_view> list(names.data(), names.size());
  auto pick = [&](std::string_view v) -> Read<E> {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == v) return static_cast<E>(i);
    }
    return std::unexpected(unknown_variant(n, v, list));
  };
  if (n.kind() == Node::Kind::String) return pick(n.string());
  const std::string expected = "enum " + std::string(enum_name(E{}));
  if (n.kind() == Node::Kind::Table) {
    // The tagged form: { stable = {} } or { stable = [] }.
    const auto entries = n.entries();
    if (entries.size() != 1) return std::unexpected(invalid_type(n, expected));
    const Node& unit = entries[0].value;
    auto value = pick(entries[0].key);
    if (!value) return value;
    const bool empty = (unit.kind() == Node::Kind::Table || unit.kind() == Node::Kind::Array) &&
                       unit.size() == 0;
    if (!empty) return std::unexpected(invalid_type(unit, "unit"));
    return value;
  }
  return std::unexpected(invalid_type(n, expected));
}

// The array form of records with kStrictArray, value by value in key order.
template <class R>
Read<R> read_strict_array(const Node& n) {
  R record{};
  const std::size_t keys = keys_of<R>().size();
  std::optional<Failure> error;
  each_key(record, [&](std::size_t i, std::string_view, auto& member, KeyOpts opts) {
    if (error) return;
    if (i >= n.size()) {
      if (opts.required || opts.item_required) error = invalid_length(n, i, R::kName, keys);
      return;
    }
    auto v = read_value<std::remove_cvref_t<decltype(member)>>(n[i], opts.usize);
    if (v) {
      member = *std::move(v);
    } else {
      error = std::move(v.error());
    }
  });
  if (error) return std::unexpected(*std::move(error));
  if (n.size() > keys) return std::unexpected(too_many_items(n, n.size()));
  return record;
}

template <class R>
Read<R> read_record(const Node& n) {
  constexpr bool kTableOnly = [] {
    if constexpr (requires { R::kTableOnly; }) return R::kTableOnly;
    return false;
  }();
  const std::string expected = "struct " + std::string(R::kName);
  R record{};
  std::optional<Failure> error;

  if constexpr (requires { R::kStrictArray; }) {
    if (R::kStrictArray && n.kind() == Node::Kind::Array && !kTableOnly) {
      return read_strict_array<R>(n);
    }
  }
  if (n.kind() == Node::Kind::Array && !kTableOnly) {
    const auto keys = keys_of<R>();
    std::size_t min = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].required) min = i + 1;
    }
    if constexpr (requires { R::kMinArray; }) min = R::kMinArray;
    bool too_long = false;
    if constexpr (requires { R::kRefuseLongArray; }) {
      too_long = R::kRefuseLongArray && n.size() > keys.size();
    }
    if (n.size() < min || too_long) {
      return std::unexpected(invalid_length(n, n.size(), R::kName, keys.size()));
    }
    each_key(record, [&](std::size_t i, std::string_view, auto& member, KeyOpts opts) {
      if (error || i >= n.size()) return;
      auto v = read_value<std::remove_cvref_t<decltype(member)>>(n[i], opts.usize);
      if (v) {
        member = *std::move(v);
      } else {
        error = std::move(v.error());
      }
    });
    if (error) return std::unexpected(*std::move(error));
    return record;
  }

  std::vector<Node::Entry> entries;
  if (n.kind() == Node::Kind::Table) {
    entries = n.entries();
  } else if (n.kind() != Node::Kind::DateTime || kTableOnly) {
    return std::unexpected(invalid_type(n, expected));
  }
  std::vector<bool> present;
  for (const Node::Entry& entry : entries) {
    bool matched = false;
    each_key(record, [&](std::size_t i, std::string_view key, auto& member, KeyOpts opts) {
      if (matched || key != entry.key) return;
      matched = true;
      if (present.size() <= i) present.resize(i + 1);
      present[i] = true;
      auto v = read_value<std::remove_cvref_t<decltype(member)>>(entry.value, opts.usize);
      if (v) {
        member = *std::move(v);
      } else {
        error = std::move(v.error());
      }
    });
    if (error) return std::unexpected(*std::move(error));
  }
  each_key(record, [&](std::size_t i, std::string_view key, auto&, KeyOpts opts) {
    if (!error && opts.required && (i >= present.size() || !present[i])) {
      error = missing_field(n, key);
    }
  });
  if (error) return std::unexpected(*std::move(error));
  return record;
}

template <class T>
Read<T> read_value(const Node& n, bool usize) {
  using Kind = Node::Kind;
  if constexpr (Custom<T>) {
    return T::read_node(n);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return n.to_json();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (n.kind() != Kind::String) return std::unexpected(invalid_type(n, "a string"));
    return n.string();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (n.kind() != Kind::Boolean) return std::unexpected(invalid_type(n, "a boolean"));
    return n.boolean();
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer<T>(n, usize ? std::string_view("usize") : integer_name<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    if (n.kind() == Kind::Float) return n.floating();
    if (n.kind() == Kind::Integer) {
      if (const auto big = n.large_unsigned()) return static_cast<double>(*big);
      return static_cast<double>(n.integer());
    }
    return std::unexpected(invalid_type(n, "f64"));
  } else if constexpr (is_optional<T>::value) {
    if (n.kind() == Kind::Null) return T{};
    auto v = read_value<typename T::value_type>(n, usize);
    if (!v) return std::unexpected(std::move(v.error()));
    return T(*std::move(v));
  } else if constexpr (is_vector<T>::value) {
    if (n.kind() != Kind::Array) return std::unexpected(invalid_type(n, "a sequence"));
    T out;
    out.reserve(n.size());
    for (std::size_t i = 0; i < n.size(); ++i) {
      auto v = read_value<typename T::value_type>(n[i], usize);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(*std::move(v));
    }
    return out;
  } else if constexpr (is_string_map<T>::value) {
    if (n.kind() != Kind::Table) return std::unexpected(invalid_type(n, "a map"));
    T out;
    for (const Node::Entry& entry : n.entries()) {
      auto v = read_value<typename T::mapped_type>(entry.value, usize);
      if (!v) return std::unexpected(std::move(v.error()));
      out.emplace(std::string(entry.key), *std::move(v));
    }
    return out;
  } else if constexpr (Variant<T>) {
    return read_variant<T>(n);
  } else if constexpr (Record<T>) {
    return read_record<T>(n);
  } else {
    static_assert(sizeof(T) == 0, "no TOML reading for this member type");
  }
}

}  // namespace detail

template <class T>
Read<T> from_node(const Node& node) {
  return detail::read_value<T>(node, false);
}

}  // namespace orv::config::toml_record
