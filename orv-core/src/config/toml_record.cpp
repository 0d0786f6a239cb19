// The TOML and JSON side of the record reader: node views over toml++ and
// nlohmann values, parsing, and the error texts with their positions.
#include "config/toml_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <toml++/toml.h>

#include "util/text.h"

namespace orv::config::toml_record {
namespace {

const toml::node& toml_of(const void* p) { return *static_cast<const toml::node*>(p); }
const nlohmann::json& json_of(const void* p) { return *static_cast<const nlohmann::json*>(p); }

Node::Kind kind_of_toml(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return Node::Kind::String;
    case toml::node_type::integer:
      return Node::Kind::Integer;
    case toml::node_type::floating_point:
      return Node::Kind::Float;
    case toml::node_type::boolean:
      return Node::Kind::Boolean;
    case toml::node_type::array:
      return Node::Kind::Array;
    case toml::node_type::table:
      return Node::Kind::Table;
    default:
      return Node::Kind::DateTime;  // date, time, date-time
  }
}

Node::Kind kind_of_json(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      return Node::Kind::String;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return Node::Kind::Integer;
    case nlohmann::json::value_t::number_float:
      return Node::Kind::Float;
    case nlohmann::json::value_t::boolean:
      return Node::Kind::Boolean;
    case nlohmann::json::value_t::array:
      return Node::Kind::Array;
    case nlohmann::json::value_t::object:
      return Node::Kind::Table;
    default:
      return Node::Kind::Null;  // null, binary, discarded
  }
}

// A fraction as messages show it: always with a decimal point.
std::string float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", x);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

Failure at_node(const Node& n, std::string message) { return Failure{std::move(message), n.position()}; }

// The text of line `line` (1-based), without its line end.
std::string_view line_of(std::string_view text, std::uint32_t line) {
  for (std::uint32_t i = 1; i < line; ++i) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// ---- Node ---------------------------------------------------------------------

Node::Node(const void* value, From from)
    : value_(value),
      from_(from),
      kind_(from == From::Toml ? kind_of_toml(toml_of(value)) : kind_of_json(json_of(value))) {}

Node Node::json(const nlohmann::json& value) { return Node(&value, From::Json); }

const std::string& Node::string() const {
  if (from_ == From::Toml) return toml_of(value_).as_string()->get();
  return json_of(value_).get_ref<const std::string&>();
}

std::int64_t Node::integer() const {
  if (from_ == From::Toml) return toml_of(value_).as_integer()->get();
  const auto& j = json_of(value_);
  if (j.is_number_unsigned()) return static_cast<std::int64_t>(j.get<std::uint64_t>());
  return j.get<std::int64_t>();
}

std::optional<std::uint64_t> Node::large_unsigned() const {
  if (from_ != From::Json || !json_of(value_).is_number_unsigned()) return std::nullopt;
  const auto v = json_of(value_).get<std::uint64_t>();
  if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return v;
}

double Node::floating() const {
  if (from_ == From::Toml) return toml_of(value_).as_floating_point()->get();
  return json_of(value_).get<double>();
}

bool Node::boolean() const {
  if (from_ == From::Toml) return toml_of(value_).as_boolean()->get();
  return json_of(value_).get<bool>();
}

std::size_t Node::size() const {
  if (from_ == From::Toml) {
    const auto& n = toml_of(value_);
    if (const auto* a = n.as_array()) return a->size();
    if (const auto* t = n.as_table()) return t->size();
    return 0;
  }
  const auto& j = json_of(value_);
  return j.is_array() || j.is_object() ? j.size() : 0;
}

Node Node::operator[](std::size_t index) const {
  if (from_ == From::Toml) return Node(toml_of(value_).as_array()->get(index), From::Toml);
  return Node(&json_of(value_)[index], From::Json);
}

std::vector<Node::Entry> Node::entries() const {
  std::vector<Entry> out;
  if (kind_ != Kind::Table) return out;
  if (from_ == From::Json) {
    const auto& object = json_of(value_);
    for (auto it = object.begin(); it != object.end(); ++it) {
      out.push_back(Entry{it.key(), Node(&it.value(), From::Json)});
    }
    return out;
  }
  // toml++ keeps keys sorted; the file's order decides which error comes first.
  for (const auto& [key, value] : *toml_of(value_).as_table()) {
    out.push_back(Entry{key.str(), Node(&value, From::Toml)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    const auto& pa = toml_of(a.value.value_).source().begin;
    const auto& pb = toml_of(b.value.value_).source().begin;
    return pa < pb;
  });
  return out;
}

std::string Node::integer_text() const {
  if (const auto big = large_unsigned()) return std::to_string(*big);
  return std::to_string(integer());
}

nlohmann::json Node::to_json() const {
  if (from_ == From::Json) return json_of(value_);
  const toml::node& n = toml_of(value_);
  switch (kind_) {
    case Kind::String:
      return string();
    case Kind::Integer:
      return integer();
    case Kind::Float:
      return floating();
    case Kind::Boolean:
      return boolean();
    case Kind::Array: {
      auto out = nlohmann::json::array();
      for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i].to_json());
      return out;
    }
    case Kind::Table: {
      auto out = nlohmann::json::object();
      for (const auto& [key, value] : *n.as_table()) {
        out[std::string(key.str())] = Node(&value, From::Toml).to_json();
      }
      return out;
    }
    case Kind::DateTime: {
      std::ostringstream text;
      if (const auto* d = n.as_date()) {
        text << d->get();
      } else if (const auto* t = n.as_time()) {
        text << t->get();
      } else if (const auto* dt = n.as_date_time()) {
        text << dt->get();
      }
      return text.str();
    }
    case Kind::Null:
      break;
  }
  return nullptr;
}

std::string Node::found() const {
  switch (kind_) {
    case Kind::String:
      return "string " + util::quoted(string());
    case Kind::Integer:
      return fmt::format("integer `{}`", integer_text());
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(floating()));
    case Kind::Boolean:
      return fmt::format("boolean `{}`", boolean());
    case Kind::Array:
      return "sequence";
    case Kind::Null:
      return "null";
    case Kind::Table:
    case Kind::DateTime:
      break;
  }
  return "map";
}

std::optional<Position> Node::position() const {
  if (from_ != From::Toml) return std::nullopt;
  const toml::source_region& src = toml_of(value_).source();
  if (src.begin.line == 0) return std::nullopt;
  Position at{src.begin.line, src.begin.column, 1};
  if (src.end.line == src.begin.line && src.end.column > src.begin.column) {
    at.length = src.end.column - src.begin.column;
  }
  return at;
}

// ---- Document -----------------------------------------------------------------

struct Document::Impl {
  toml::table root;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Node Document::root() const { return Node(&impl_->root, Node::From::Toml); }

Read<Document> parse(std::string_view text) {
  if (!util::is_valid_utf8(text)) {
    return std::unexpected(Failure{"stream did not contain valid UTF-8", std::nullopt});
  }
  auto impl = std::make_unique<Document::Impl>();
  try {
    impl->root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::optional<Position> at;
    if (e.source().begin.line != 0) at = Position{e.source().begin.line, e.source().begin.column, 1};
    return std::unexpected(Failure{std::string(e.description()), at});
  }
  return Document(std::move(impl));
}

std::string describe(const Failure& failure, std::string_view text) {
  if (!failure.at) return failure.message;
  const Position& at = *failure.at;
  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size() + 1, ' ');
  const std::string_view line = line_of(text, at.line);
  // Columns count characters; the caret line only needs to be close for
  // lines holding multi-byte text.
  const std::size_t indent = at.column > 0 ? at.column - 1 : 0;
  const std::size_t carets = std::max<std::size_t>(
      1, std::min<std::size_t>(at.length, line.size() > indent ? line.size() - indent : 1));
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}| {}{}\n{}", at.line,
                     at.column, gutter, number, line, gutter, std::string(indent, ' '),
                     std::string(carets, '^'), failure.message);
}

// ---- Error texts --------------------------------------------------------------

Failure invalid_type(const Node& at, std::string_view expected) {
  return at_node(at, fmt::format("invalid type: {}, expected {}", at.found(), expected));
}

Failure invalid_integer(const Node& at, std::string_view expected) {
  return at_node(at,
                 fmt::format("invalid value: integer `{}`, expected {}", at.integer_text(), expected));
}

Failure missing_field(const Node& at, std::string_view key) {
  return at_node(at, fmt::format("missing field `{}`", key));
}

Failure invalid_length(const Node& at, std::size_t given, std::string_view record,
                       std::size_t keys) {
  return at_node(at, fmt::format("invalid length {}, expected struct {} with {} element{}", given,
                                 record, keys, keys == 1 ? "" : "s"));
}

Failure unknown_variant(const Node& at, std::string_view value,
                        std::span<const std::string_view> variants) {
  std::string list;
  for (const auto& v : variants) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", v);
  }
  return at_node(at, fmt::format("unknown variant `{}`, expected one of {}", value, list));
}

Failure too_many_items(const Node& at, std::size_t given) {
  return at_node(at, fmt::format("invalid length {}, expected fewer elements in array", given));
}

}  // namespace orv::config::toml_record
