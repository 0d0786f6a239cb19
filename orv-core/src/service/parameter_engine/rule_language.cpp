// The rule language's recognition of a pattern text and the pattern types
// that only read the query. The pipeline and the outward-looking types
// (conditional, map, templates, llm, script) are in pipeline.cpp and
// patterns.cpp.
#include "parameter_engine/rule_language.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "parameter_engine/patterns.h"
#include "parameter_engine/pipeline.h"
#include "parameter_engine/rule_text.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

using nlohmann::json;

// Turns configured rule texts into JSON values. run_extractor looks up a key, evaluate_pattern
// decides from the first colon and any bar whether the text is a literal, a pipeline or a typed
// pattern, and apply_typed_pattern hands the body to the reader for its type. Objects and regex
// defaults go back through that dispatcher, so patterns can nest. Readers that find nothing give
// an empty text, null or an empty container, while errors from the other types are passed up
// unchanged. Without a configuration the lookup uses one shared empty map, which keeps the
// returned reference valid.
const std::unordered_map<std::string, ExtractionPattern>& extractors_of(const EvalContext& ctx) {
  static const std::unordered_map<std::string, ExtractionPattern> none;
  return ctx.config ? ctx.config->extractors : none;
}

// JSON has no form for infinity or NaN, so they become null.
json float_value(double value) {
  if (!std::isfinite(value)) return nullptr;
  return json(value);
}

// Returns the first capturing group that holds text, else the whole match: "named (\w+)" on "a
// plan named Alpha" gives "Alpha". An invalid expression and a failed match both give the empty
// text, which apply_regex_with_default relies on.
json apply_regex(const EvalContext& ctx, std::string_view expression, std::string_view query) {
  const auto re = compile_regex(expression);
  if (!re) {
    trace(ctx, fmt::format("❌ Invalid regex pattern: '{}'", expression));
    return json("");
  }
  const int groups = re->NumberOfCapturingGroups();
  // Slot 0 receives the whole match and the groups follow from 1.
  std::vector<re2::StringPiece> parts(static_cast<std::size_t>(groups) + 1);
  const re2::StringPiece input(query.data(), query.size());
  if (!re->Match(input, 0, input.size(), RE2::UNANCHORED, parts.data(),
                 static_cast<int>(parts.size()))) {
    trace(ctx,
          fmt::format("⚠️ Regex pattern '{}' did not match query: '{}'", expression, query));
    return json("");
  }
  for (int g = 1; g <= groups; ++g) {
    const auto& part = parts[static_cast<std::size_t>(g)];
    // A group that took no part in the match has null data. With "(a)|(b)" on "b", group 1 is
    // skipped and group 2 answers.
    if (part.data() != nullptr && !part.empty()) {
      const std::string text(part.data(), part.size());
      trace(ctx, fmt::format("🔍 Regex matched (group {}): '{}' -> '{}'", g, expression, text));
      return json(text);
    }
  }
  const std::string whole(parts[0].data(), parts[0].size());
  trace(ctx, fmt::format("🔍 Regex matched (group {}): '{}' -> '{}'", 0, expression, whole));
  return json(whole);
}

// Collects whole matches, not groups, from left to right without overlap: "[0-9]+" on "a1b22"
// gives "1" and "22".
json apply_regex_all(const EvalContext& ctx, std::string_view expression, std::string_view query) {
  json out = json::array();
  const auto re = compile_regex(expression);
  if (!re) {
    trace(ctx, fmt::format("❌ Invalid regex pattern: '{}'", expression));
    return out;
  }
  const re2::StringPiece input(query.data(), query.size());
  std::size_t pos = 0;
  re2::StringPiece match;
  // The position may equal the size, so an empty match at the very end of the query is still
  // found.
  while (pos <= input.size() && re->Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) {
    out.push_back(std::string(match.data(), match.size()));
    const std::size_t end = static_cast<std::size_t>(match.data() - input.data()) + match.size();
    if (match.empty()) {
      // An empty match moves on by one character so the search ends.
      std::size_t next = end + 1;
      // UTF-8 continuation bytes are stepped over, so the next search never starts in the middle
      // of a character.
      while (next < input.size() && (static_cast<unsigned char>(input[next]) & 0xC0) == 0x80)
        ++next;
      pos = next;
    } else {
      pos = end;
    }
  }
  return out;
}

// Compares whole words without regard to case and stops at the first hit that can answer.
// "after_to" on "deploy to the cloud" gives "the cloud", and "before_to" gives "deploy". Another
// body, or a word that is not there, gives the empty text.
json apply_keyword(std::string_view body, std::string_view query) {
  const std::vector<std::string> words = split_words(query);
  if (body.starts_with("after_")) {
    const std::string wanted = util::to_lower(body.substr(6));
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (util::to_lower(words[i]) != wanted) continue;
      std::string rest;
      for (std::size_t k = i + 1; k < words.size(); ++k) {
        if (!rest.empty()) rest += ' ';
        rest += words[k];
      }
      return json(rest);
    }
  } else if (body.starts_with("before_")) {
    const std::string wanted = util::to_lower(body.substr(7));
    // Starts at the second word, since the first has nothing before it to return.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (util::to_lower(words[i]) == wanted) return json(words[i - 1]);
    }
  }
  return json("");
}

// Drops each word listed between commas, ignoring case, and joins the rest with single spaces:
// "the,a" on "Open the file" gives "Open file". Entries are not trimmed before they are compared.
json apply_remove(std::string_view body, std::string_view query) {
  std::vector<std::string> words = split_words(query);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = body.find(',', start);
    const std::string_view entry =
        body.substr(start, comma == std::string_view::npos ? body.npos : comma - start);
    retain_words_not_matching(words, util::to_lower(entry));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return json(out);
}

json apply_replace(std::string_view body, std::string_view query) {
  // The first bar divides the two texts, so the replacement may contain further bars. Without a
  // bar the query comes back unchanged.
  const std::size_t bar = body.find('|');
  if (bar == std::string_view::npos) return json(std::string(query));
  const std::string_view from = util::trim(body.substr(0, bar));
  const std::string_view to = util::trim(body.substr(bar + 1));
  return json(replace_all(query, from, to));
}

// Works by text substitution first and arithmetic second. "query.length() * 2" on "abcd" becomes
// "4 * 2" and then the number 8. The length counts bytes, not characters.
json apply_expr(std::string_view body, std::string_view query) {
  std::string text = replace_all(body, "query.length()", std::to_string(query.size()));
  // Has to follow the length step, because replacing the bare word first would break up
  // "query.length()".
  text = replace_all(text, "query", query);
  // The marker is removed wherever it stands and the trimming applies to the whole text, not just
  // to the part before it.
  if (text.find(".trim()") != std::string::npos) {
    text = std::string(util::trim(replace_all(text, ".trim()", "")));
  }
  if (text.find(".uppercase()") != std::string::npos)
    text = to_upper(replace_all(text, ".uppercase()", ""));
  if (text.find(".lowercase()") != std::string::npos) {
    text = util::to_lower(replace_all(text, ".lowercase()", ""));
  }
  const std::string compact = replace_all(text, " ", "");
  // Tried before the operators, so that a lone negative number is not taken for a subtraction.
  if (const auto value = read_float(compact)) return float_value(*value);
  // Handles one operation between two numbers, with no precedence or brackets. An operator whose
  // sides do not both read as numbers is passed over, and if none fits, the substituted text is
  // returned with its spaces.
  for (const char op : {'+', '-', '*', '/'}) {
    const std::size_t at = compact.find(op);
    if (at == std::string::npos) continue;
    const auto left = read_float(std::string_view(compact).substr(0, at));
    const auto right = read_float(std::string_view(compact).substr(at + 1));
    if (!left || !right) continue;
    switch (op) {
      case '+':
        return float_value(*left + *right);
      case '-':
        return float_value(*left - *right);
      case '*':
        return float_value(*left * *right);
      default:
        // A zero divisor yields no number, so "4/0" ends as text.
        if (*right == 0) continue;
        return float_value(*left / *right);
    }
  }
  return json(text);
}

// The query itself must be a JSON document. "$.items[0].name" becomes the segments items, 0 and
// name, which are followed one by one. Invalid JSON, a missing key or an index out of range gives
// null.
json apply_jsonpath(std::string_view path, std::string_view query) {
  const auto doc = util::parse_json(query);
  if (!doc) return nullptr;
  if (path.starts_with("$.")) path.remove_prefix(2);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t dot = path.find('.', start);
    const std::string_view piece =
        path.substr(start, dot == std::string_view::npos ? path.npos : dot - start);
    std::size_t s = 0;
    // Splits one dotted piece at its opening brackets: "items[0]" gives "items" and then "0]",
    // whose closing bracket is stripped.
    while (true) {
      const std::size_t br = piece.find('[', s);
      std::string_view seg = piece.substr(s, br == std::string_view::npos ? piece.npos : br - s);
      while (!seg.empty() && seg.back() == ']') seg.remove_suffix(1);
      seg = util::trim(seg);
      if (!seg.empty()) segments.push_back(seg);
      if (br == std::string_view::npos) break;
      s = br + 1;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const json* current = &*doc;
  for (const std::string_view seg : segments) {
    if (current->is_object()) {
      const auto it = current->find(std::string(seg));
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      // Arrays take the segment as an index, while in an object the same digits would be a key.
      const auto index = util::parse_u64(seg);
      if (!index || *index >= current->size()) return nullptr;
      current = &(*current)[static_cast<std::size_t>(*index)];
    } else {
      return nullptr;
    }
    if (current->is_null()) return nullptr;
  }
  return *current;
}

// Builds an object member by member: {"n": "default:5", "k": 1} gives {"n": 5, "k": 1}. Strings
// with a colon are evaluated as typed patterns and other members are copied as they are. A body
// that is not a JSON object gives an empty object.
Result<json> apply_object(EvalContext& ctx, std::string_view body, std::string_view query) {
  const auto parsed = util::parse_json(body);
  if (!parsed || !parsed->is_object()) return json::object();
  json out = json::object();
  for (const auto& [key, member] : parsed->items()) {
    if (member.is_string()) {
      const std::string& text = member.get_ref<const std::string&>();
      const std::size_t colon = text.find(':');
      if (colon != std::string::npos) {
        auto value = apply_typed_pattern(ctx, std::string_view(text).substr(0, colon),
                                         std::string_view(text).substr(colon + 1), query);
        // One failing member ends the whole evaluation; no partial object is returned.
        if (!value) return std::unexpected(value.error());
        out[key] = std::move(*value);
        continue;
      }
    }
    out[key] = member;
  }
  return out;
}

// A regex whose body names a fallback after "|default:".
Result<json> apply_regex_with_default(EvalContext& ctx, std::string_view body,
                                      std::string_view query) {
  // The caller has checked that the marker is there, so the position is valid; 9 is the marker's
  // length. "[0-9]+|default:5" on a query without digits gives the number 5.
  const std::size_t at = body.find("|default:");
  const std::string_view expression = body.substr(0, at);
  const std::string_view fallback = body.substr(at + 9);
  trace(ctx, fmt::format("   Detected regex with default fallback: pattern='{}', default='{}'",
                         expression, fallback));
  auto value = apply_typed_pattern(ctx, "regex", expression, query);
  if (!value) return value;
  // A match of nothing but white space counts as no match, and so does an invalid expression,
  // which arrives here as the empty text.
  if (value->is_string() && !util::trim(value->get_ref<const std::string&>()).empty()) return value;
  // A fallback may itself be a pattern of these four types; with any other prefix it is read as a
  // literal.
  for (const std::string_view type : {"llm", "script", "map", "conditional"}) {
    if (fallback.starts_with(type) && fallback.size() > type.size() &&
        fallback[type.size()] == ':') {
      return apply_typed_pattern(ctx, type, fallback.substr(type.size() + 1), query);
    }
  }
  return literal_to_value(fallback, query);
}

std::string json_text(const json& value) { return value.dump(); }

}  // namespace

// The mutex is mutable so that const readers can lock it, and the transparent comparison finds a
// string_view key without building a string.
struct LlmCache::Impl {
  mutable std::mutex mu;
  std::map<std::string, json, std::less<>> entries;
};

LlmCache::LlmCache() : impl_(std::make_unique<Impl>()) {}
LlmCache::~LlmCache() = default;
// Moves the pointer, not the mutex, which could not be moved. The source is left without an Impl,
// so it may be assigned to or destroyed but not read.
LlmCache::LlmCache(LlmCache&&) noexcept = default;
LlmCache& LlmCache::operator=(LlmCache&&) noexcept = default;

std::optional<json> LlmCache::get(std::string_view key) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->entries.find(key);
  if (it == impl_->entries.end()) return std::nullopt;
  // Hands out a copy made under the lock, so a later put cannot change what the caller holds.
  return it->second;
}

void LlmCache::put(std::string key, json value) {
  std::lock_guard lock(impl_->mu);
  // A key already present has its value replaced.
  impl_->entries.insert_or_assign(std::move(key), std::move(value));
}

std::size_t LlmCache::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->entries.size();
}

std::optional<json> llm_cache_get(const LlmCache& cache, std::string_view key) {
  return cache.get(key);
}

// An atomic cannot be moved; holding it by pointer keeps LlmState movable. The count starts at
// zero.
LlmState::LlmState() : extractions(std::make_unique<std::atomic<std::uint32_t>>(0)) {}
LlmState::LlmState(LlmState&&) noexcept = default;
LlmState& LlmState::operator=(LlmState&&) noexcept = default;
LlmState::~LlmState() = default;

// A flag set in the context wins in both directions; DEBUG is looked at when the context leaves it
// open.
bool tracing(const EvalContext& ctx) {
  if (ctx.trace) return *ctx.trace;
  return env::get("DEBUG").has_value();
}

void trace(const EvalContext& ctx, std::string_view line) {
  if (!tracing(ctx)) return;
  std::fputs(std::string(line).append("\n").c_str(), stderr);
}

// The order of the tests is the grammar: structured patterns first, then texts without a colon,
// then types that keep their bars, then pipelines, and last the plain typed patterns.
Result<json> evaluate_pattern(EvalContext& ctx, const ExtractionPattern& pattern,
                              std::string_view query) {
  // A structured value skips the splitting below, so its bars and colons reach the reader as
  // written.
  if (!pattern.is_simple()) {
    const auto& s = pattern.structured();
    return apply_typed_pattern(ctx, s.pattern_type, s.value, query);
  }
  const std::string_view p = pattern.simple();
  const std::size_t colon = p.find(':');
  const bool has_bar = p.find('|') != std::string_view::npos;
  if (colon == std::string_view::npos) {
    if (has_bar) {
      trace(ctx, "   Detected transform pipeline, applying...");
      return apply_transform_pipeline(ctx, p, query);
    }
    trace(ctx, "   Using pattern as literal string");
    // A bare literal stays text: "5" gives the string "5", while "default:5" gives a number.
    return json(std::string(p));
  }
  const std::string_view type = p.substr(0, colon);
  const std::string_view body = p.substr(colon + 1);
  if (type == "conditional") {
    trace(ctx, "   Detected conditional pattern, applying...");
    return apply_conditional(ctx, body, query);
  }
  // Tested before the bar check, because a bar inside these bodies belongs to them and must not
  // start a pipeline.
  if (type == "map" || type == "llm" || type == "script" || type == "template_select") {
    trace(ctx, fmt::format("   Detected {} pattern, applying...", type));
    return apply_typed_pattern(ctx, type, body, query);
  }
  // A bar after "regex:" may be alternation, as in "regex:cat|dog", so such a text is not cut into
  // pipeline steps.
  if (has_bar && !p.starts_with("regex:")) {
    trace(ctx, "   Detected transform pipeline, applying...");
    return apply_transform_pipeline(ctx, p, query);
  }
  if (type == "regex" && body.find("|default:") != std::string_view::npos) {
    return apply_regex_with_default(ctx, body, query);
  }
  trace(ctx, fmt::format("   Detected typed pattern '{}', applying...", type));
  return apply_typed_pattern(ctx, type, body, query);
}

// Keeps two outcomes apart: an empty optional means no extractor has this key, while an optional
// holding null or an empty text means one ran and found nothing.
Result<std::optional<json>> run_extractor(EvalContext& ctx, std::string_view key,
                                          std::string_view query) {
  const auto& extractors = extractors_of(ctx);
  const bool sequential = key.find("QO-Sequential-Thinking") != std::string_view::npos;
  if (sequential && tracing(ctx)) {
    trace(ctx, fmt::format("   Extractors loaded: {}", extractors.size()));
    trace(ctx, fmt::format("   QO-Sequential-Thinking keys: {}",
                           fmt::join(sequential_thinking_servers(extractors), ", ")));
  }
  const auto it = extractors.find(std::string(key));
  if (it == extractors.end()) {
    if (sequential) trace(ctx, fmt::format("❌ Extractor NOT found for '{}'", key));
    return std::optional<json>();
  }
  // The arguments of a trace call are built before the call can decline them, so the check here
  // spares the work when tracing is off.
  if (tracing(ctx)) {
    trace(ctx, fmt::format("✅ Found extractor for '{}'", key));
    const auto& pattern = it->second;
    trace(ctx, fmt::format("   Pattern string: '{}'", pattern.is_simple()
                                                          ? pattern.simple()
                                                          : pattern.structured().pattern_type +
                                                                ":" + pattern.structured().value));
  }
  auto value = evaluate_pattern(ctx, it->second, query);
  if (!value) return std::unexpected(value.error());
  if (tracing(ctx))
    trace(ctx, fmt::format("✅ Extractor applied for '{}': {}", key, json_text(*value)));
  return std::optional<json>(std::move(*value));
}

// Type names are matched exactly and with case. An unknown type is no error: its body comes back
// as text, so "foo:bar" gives "bar".
Result<json> apply_typed_pattern(EvalContext& ctx, std::string_view type, std::string_view body,
                                 std::string_view query) {
  if (type == "regex") return apply_regex(ctx, body, query);
  if (type == "regex_all") return apply_regex_all(ctx, body, query);
  if (type == "keyword") return apply_keyword(body, query);
  if (type == "remove") return apply_remove(body, query);
  if (type == "replace") return apply_replace(body, query);
  if (type == "default") return literal_to_value(body, query);
  if (type == "expr") return apply_expr(body, query);
  if (type == "jsonpath") return apply_jsonpath(body, query);
  if (type == "object") return apply_object(ctx, body, query);
  if (type == "env_safe") {
    // This test affects the trace line alone; read_safe_env does the refusing, so a name added
    // here must be added there too.
    if (body != "ORV_USER_ID" && body != "ORV_PROJECT_PATH") {
      trace(ctx, fmt::format("⚠️ Environment variable '{}' is not whitelisted", body));
    }
    return read_safe_env(body);
  }
  if (type == "transform") return apply_transform_pipeline(ctx, body, query);
  if (type == "conditional") return apply_conditional(ctx, body, query);
  if (type == "map") return apply_map(ctx, body, query);
  if (type == "template") return fill_template(body, query);
  if (type == "template_select") return apply_template_select(ctx, body, query);
  if (type == "llm") return apply_llm(ctx, body, query);
  if (type == "script") return apply_script(ctx, body, query);
  return json(std::string(body));
}

// Gives a literal its JSON type by trying the narrower readings first. "true" becomes a boolean,
// "5" an integer, "2.5" a float, and what fits nothing stays text.
json literal_to_value(std::string_view literal, std::string_view query) {
  if (literal.empty()) return json("");
  if (literal.starts_with("template:")) {
    auto filled = fill_template(literal.substr(9), query);
    return filled ? std::move(*filled) : json("");
  }
  if (literal.front() == '{' || literal.front() == '[') {
    auto parsed = util::parse_json(literal);
    // Text that begins like JSON but does not parse is kept as a string, brackets included.
    return parsed ? std::move(*parsed) : json(std::string(literal));
  }
  if (literal == "false") return json(false);
  if (literal == "true") return json(true);
  if (literal == "null") return nullptr;
  // Integers go before floats so that whole numbers keep their integer type.
  if (const auto integer = read_i64(literal)) return json(*integer);
  if (const auto number = read_float(literal)) return float_value(*number);
  return json(std::string(literal));
}

json read_safe_env(std::string_view name) {
  // A name outside the list gives the same empty text as a listed variable that is unset.
  if (name != "ORV_USER_ID" && name != "ORV_PROJECT_PATH") return json("");
  return json(env::get(name).value_or(""));
}

// The caller must pass the word already in lower case, since only the list's words are lowered
// here. The order of the remaining words is kept.
void retain_words_not_matching(std::vector<std::string>& words, std::string_view lower_word) {
  std::erase_if(words, [&](const std::string& w) { return util::to_lower(w) == lower_word; });
}

std::vector<std::string> sequential_thinking_servers(
    const std::unordered_map<std::string, ExtractionPattern>& extractors) {
  std::vector<std::string> keys;
  // The map has no fixed order, so neither has the returned list; run_extractor uses it for a
  // trace line.
  for (const auto& [key, pattern] : extractors) {
    if (key.find("QO-Sequential-Thinking") != std::string::npos) keys.push_back(key);
  }
  return keys;
}

}  // namespace orv::parameter_engine
