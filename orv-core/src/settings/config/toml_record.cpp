// The TOML and JSON side of the record reader: node views over toml++ and
// nlohmann values, parsing (behind a guard against text toml++ crashes on),
// and the error texts with their positions.
#include "config/toml_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <toml++/toml.h>

#include "util/json_instances.h"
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

// ---- Guard --------------------------------------------------------------------
//
// toml++ 3.3 does not fail on every text it cannot read: a non-ASCII
// character outside a string or comment reaches an unreachable branch of its
// white-space test, a table header whose key starts with anything but a key
// character trips an assertion, and the tables of a long dotted key or table
// header are walked recursively until the stack runs out. The guard scans the
// text first, in one pass, and refuses those shapes with an error of the
// parser's own kind at the spot that breaks the rule. It tracks only what
// tells those spots apart (strings, comments, keys, brackets); everything
// else is left to the parser, which stops at the first error it meets, so
// what follows a mistake the guard does not see never reaches the parser.

// No configuration file comes near these.
constexpr std::size_t kMaxTextBytes = 4 * 1024 * 1024;
// Key segments from the root to a value: those of the table header, of the
// keys of the inline tables around it and of its own key.
constexpr std::size_t kMaxKeyDepth = 2048;
// Arrays and inline tables inside each other.
constexpr std::size_t kMaxNesting = 128;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

class Guard {
 public:
  explicit Guard(std::string_view text) : text_(text) {}

  // A text past the size limit, positioned at the character that crosses it.
  std::optional<Failure> check_size() {
    if (text_.size() <= kMaxTextBytes) return std::nullopt;
    skip_byte_order_mark();
    while (i_ < kMaxTextBytes) step();
    if (continuation(text_[i_])) --column_;
    fail("root table", fmt::format("exceeded maximum document size of {} bytes", kMaxTextBytes));
    return error_;
  }

  // The first shape the parser would crash on, if any. The text is UTF-8.
  std::optional<Failure> scan() {
    skip_byte_order_mark();
    while (!error_ && !at_end()) next();
    return error_;
  }

 private:
  enum class Mode : unsigned char {
    Statement,  // at the root, where a line may start a key or a table header
    Key,        // reading a key (of a pair or a table header)
    Value,      // after `=` or a table header, or inside an array
  };
  struct Frame {
    char open;          // '[' or '{'
    std::size_t depth;  // key segments down to the array or inline table
  };

  // The parser skips one, without counting a column.
  void skip_byte_order_mark() {
    if (text_.starts_with("\xEF\xBB\xBF")) i_ = 3;
  }
  static bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
  bool at_end() const { return i_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return i_ + ahead < text_.size() ? text_[i_ + ahead] : '\0';
  }
  static bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

  // Moves one byte on; columns count characters, as the parser's do.
  void step() {
    const char c = text_[i_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (!continuation(c)) {
      ++column_;
    }
  }

  // The character at the current byte, as the parser's messages show it.
  std::string shown() const {
    const auto c = static_cast<unsigned char>(peek());
    if (at_end()) return "";
    if (c < 0x80) {
      static constexpr std::string_view kNamed[] = {"\\b", "\\t", "\\n", "", "\\f", "\\r"};
      if (c >= 0x08 && c <= 0x0D && !kNamed[c - 0x08].empty()) return std::string(kNamed[c - 0x08]);
      if (c < 0x20 || c == 0x7F) return fmt::format("\\u{:04X}", c);
      return std::string(1, static_cast<char>(c));
    }
    std::size_t end = i_ + 1;
    while (end < text_.size() && continuation(text_[end])) ++end;
    return std::string(text_.substr(i_, end - i_));
  }

  void fail(std::string_view scope, std::string_view what) {
    error_ = Failure{fmt::format("Error while parsing {}: {}", scope, what),
                     Position{line_, column_, 1}};
  }
  void refuse_non_ascii(std::string_view scope) {
    fail(scope,
         fmt::format("non-ASCII characters are only allowed in strings and comments, saw '{}'",
                     shown()));
  }

  // Where a character outside strings and comments stands, as the parser
  // would name it.
  std::string_view scope() const {
    if (mode_ == Mode::Statement) return "root table";
    if (mode_ == Mode::Key) return "key";
    if (frames_.empty()) return "key-value pair";
    return frames_.back().open == '[' ? "array" : "inline table";
  }

  void next() {
    const char c = peek();
    if (!ascii(c)) return refuse_non_ascii(scope());
    if (c == '\n' || c == '#') scalar_ = false;
    if (c == '\n') {
      step();
      if (frames_.empty()) mode_ = Mode::Statement;
      return;
    }
    if (c == '#') return skip_comment();
    switch (mode_) {
      case Mode::Statement:
        if (c == ' ' || c == '\t' || c == '\r') return step();
        if (c == '[') return table_header();
        return start_key(header_depth_, false);
      case Mode::Key:
        return key_char(c);
      case Mode::Value:
        return value_char(c);
    }
  }

  void skip_comment() {
    while (!at_end() && peek() != '\n') step();
  }

  void start_key(std::size_t base, bool header) {
    mode_ = Mode::Key;
    in_header_ = header;
    key_base_ = base;
    segments_ = 0;
    segment_due_ = true;
  }

  // A key character, or the first character of a quoted segment.
  void key_segment() {
    if (!segment_due_) return;
    segment_due_ = false;
    if (key_base_ + ++segments_ > kMaxKeyDepth) {
      fail("key", fmt::format("exceeded maximum key depth of {} segments", kMaxKeyDepth));
    }
  }

  void key_char(char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
        return step();
      case '.':
        segment_due_ = true;
        return step();
      case '"':
      case '\'':
        key_segment();
        if (!error_) string();
        return;
      case '=':
        if (in_header_) break;
        value_depth_ = key_base_ + segments_;
        mode_ = Mode::Value;
        return step();
      case ']':
        if (!in_header_) break;
        header_depth_ = segments_;
        mode_ = Mode::Value;
        return step();
      case '}':
        // `{}`, or a stray comma before the brace, which the parser reports.
        if (!frames_.empty() && frames_.back().open == '{') {
          mode_ = Mode::Value;
          return close();
        }
        break;
      default:
        break;
    }
    key_segment();
    if (!error_) step();
  }

  // Number, date, boolean and the like: the parser reads ahead over every
  // character up to one of these, quotes included, testing each with its
  // white-space test.
  static bool ends_scalar(char c) {
    return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == ']' || c == '}' || c == ',' ||
           c == '#';
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The parser reads on over a blank after what may be a date when a digit
  // follows: ten characters (not counting `_`), the first a digit, `-` fifth
  // and eighth. (It also looks at the others; any date with its time passes
  // this wider test too.) Peeks past the blank.
  bool date_goes_on() const {
    std::string read;
    for (const char c : text_.substr(scalar_start_, i_ - scalar_start_)) {
      if (c != '_') read += c;
    }
    return read.size() == 10 && digit(read[0]) && read[4] == '-' && read[7] == '-' &&
           digit(peek(1));
  }

  // Past "YYYY-MM-DDT" the parser takes for granted that a digit follows.
  bool hour_missing(char c) const {
    const std::string_view read = text_.substr(scalar_start_, i_ - scalar_start_);
    if (read.size() != 11 || (read[10] != 'T' && read[10] != 't') || digit(c)) return false;
    for (std::size_t k = 0; k < 10; ++k) {
      if (k == 4 || k == 7 ? read[k] != '-' : !digit(read[k])) return false;
    }
    return true;
  }

  void value_char(char c) {
    if (scalar_) {
      if (!ends_scalar(c)) {
        if (hour_missing(c)) {
          return fail("time", fmt::format("expected 2-digit hour, saw '{}'", shown()));
        }
        return step();
      }
      if (c == ' ' && date_goes_on()) {
        step();
        step();  // the digit, after which the parser takes for granted that more follows
        if (!at_end() && ends_scalar(peek())) {
          fail("time", fmt::format("expected 2-digit hour, saw '{}'", shown()));
        }
        return;
      }
      scalar_ = false;
    }
    switch (c) {
      case '"':
      case '\'':
        return string();
      case '[':
      case '{': {
        if (frames_.size() >= kMaxNesting) {
          fail("value", fmt::format("exceeded maximum nested value depth of {}", kMaxNesting));
          return;
        }
        frames_.push_back(Frame{c, value_depth_});
        step();
        if (c == '{') start_key(value_depth_, false);
        return;
      }
      case ']':
      case '}':
        if (!frames_.empty() && frames_.back().open == (c == ']' ? '[' : '{')) return close();
        // The parser takes a `}` in an array for the start of a value, which
        // it assumes is none of `]}, #`. A `]` elsewhere (the second bracket
        // of `[[x]]`, say) it reads itself.
        if (c == '}' && !frames_.empty()) {
          return fail("array", "expected a value, a comma or the closing ']', saw '}'");
        }
        return step();
      case ',':
        step();
        if (!frames_.empty() && frames_.back().open == '{') start_key(frames_.back().depth, false);
        return;
      default:
        if (!ends_scalar(c)) {
          scalar_ = true;
          scalar_start_ = i_;
        }
        return step();
    }
  }

  void close() {
    frames_.pop_back();
    step();
    if (!frames_.empty()) value_depth_ = frames_.back().depth;
  }

  // At a `[` that opens a line. After `[` or `[[` and blanks the parser
  // takes for granted that a key starts; it checks every other case itself
  // (the end of the text, `]`, and blanks between the two brackets).
  void table_header() {
    step();
    const bool blank = skip_blanks();
    if (peek() == '[') {
      if (blank) return start_key(0, true);
      step();
      skip_blanks();
    }
    const char c = peek();
    if (at_end() || is_bare_key_char(c) || c == '"' || c == '\'' || c == ']') {
      return start_key(0, true);
    }
    if (!ascii(c)) return refuse_non_ascii("table header");
    fail("key", fmt::format("expected bare key starting character or string delimiter, saw '{}'",
                            shown()));
  }

  // Spaces and tabs; true when there were any.
  bool skip_blanks() {
    bool any = false;
    for (; peek() == ' ' || peek() == '\t'; any = true) step();
    return any;
  }

  // A string from its opening quote: basic or literal, on one line or many.
  void string() {
    const char quote = peek();
    const bool multi = peek(1) == quote && peek(2) == quote;
    for (int k = multi ? 3 : 1; k > 0; --k) step();
    while (!at_end()) {
      const char c = peek();
      if (c == quote) {
        if (!multi) return step();
        std::size_t run = 0;
        while (run < 5 && peek() == quote) {
          step();
          ++run;
        }
        if (run >= 3) return;  // up to two quotes before the closing three belong to the text
        continue;
      }
      if (c == '\n' && !multi) return;  // the parser stops here
      if (c == '\\' && quote == '"') {
        step();
        if (at_end()) return;
        if (!ascii(peek())) {
          fail("string", fmt::format("unknown escape sequence '\\{}'", shown()));
          return;
        }
        if (multi && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) {
          // A line-ending backslash: the parser tests the first character
          // after the blanks and line ends it skips with its crashing
          // white-space test.
          while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') step();
          if (!at_end() && !ascii(peek())) {
            fail("string",
                 fmt::format("a line-ending backslash must not be followed directly by non-ASCII "
                             "text, saw '{}'",
                             shown()));
          }
          continue;
        }
        step();
        continue;
      }
      step();
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
  std::optional<Failure> error_;
  Mode mode_ = Mode::Statement;
  bool in_header_ = false;
  std::size_t header_depth_ = 0;  // segments of the table header in force
  std::size_t key_base_ = 0;      // segments above the key being read
  std::size_t segments_ = 0;      // segments of that key so far
  bool segment_due_ = false;      // the next key character starts a segment
  std::size_t value_depth_ = 0;   // segments above the value being read
  bool scalar_ = false;           // inside a value that is no string, array or table
  std::size_t scalar_start_ = 0;
  std::vector<Frame> frames_;
};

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
  if (auto too_large = Guard(text).check_size()) return std::unexpected(*std::move(too_large));
  if (!util::is_valid_utf8(text)) {
    return std::unexpected(Failure{"stream did not contain valid UTF-8", std::nullopt});
  }
  if (auto refused = Guard(text).scan()) return std::unexpected(*std::move(refused));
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
