// Field generators of stored rules. FromQuery goes through the extractors
// first, then the built-in heuristics, and never hands back an extractor's
// own key as a value.
#include "parameter_engine/generators.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "parameter_engine/engine.h"
#include "parameter_engine/field_values.h"
#include "parameter_engine/query_extraction.h"
#include "parameter_engine/smart_defaults.h"
#include "parameter_engine/word_lists.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

using json = nlohmann::json;
using Kind = FieldGenerator::Kind;

// Callers format the line before the tracing check here, so the formatting work is done even when
// nothing is printed.
void trace(const ParameterEngine& engine, const std::string& line) {
  if (engine.tracing()) std::fprintf(stderr, "%s\n", line.c_str());
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Only the presence of both marks counts, not their order: "srv::t.limit" passes, while a bare
// "limit" or "a.b" does not.
bool key_like(std::string_view p) { return contains(p, "::") && contains(p, "."); }

std::string after_last_dot(std::string_view p) {
  const auto dot = p.rfind('.');
  return std::string(dot == std::string_view::npos ? p : p.substr(dot + 1));
}

json smart(ParameterEngine& engine, std::string_view field, std::string_view query) {
  auto ctx = engine.eval_context();
  return smart_default(ctx, field, query);
}

// For the branches of from_query that must give a text: a smart default of another type, such as a
// number, becomes an empty string and is not converted.
json smart_text(ParameterEngine& engine, std::string_view field, std::string_view query) {
  json v = smart(engine, field, query);
  return v.is_string() ? v : json("");
}

// Walks the context line by line and returns at the first line that carries the key, so a later
// line with the same key is not reached.
json from_context(const ParameterEngine& engine, std::string_view key) {
  std::string_view rest = engine.query_context;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The key must be followed directly by the separator. With the key "Tool:" the line "Tool: t"
    // leaves " t" at that place and is skipped.
    if (line.size() < key.size() + 2 || !line.starts_with(key) ||
        line.substr(key.size(), 2) != ": ") {
      continue;
    }
    // The second piece of the line split at every ": ".
    std::string_view value = line.substr(key.size() + 2);
    // Without a further ": " find gives npos and substr keeps the whole rest; "Query: a: b" yields
    // "a".
    return json(std::string(value.substr(0, value.find(": "))));
  }
  return json("qc_default");
}

// Two or more bytes of numerals (any script's, by the Unicode categories)
// and ":"; ill-formed UTF-8 is no numeral.
bool numeric_word(std::string_view word) {
  // Bytes are counted, not characters: "5" is too short to be a numeral here, while a single "٤"
  // takes two bytes and goes on to the category test.
  if (word.size() < 2) return false;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(word.data());
  utf8proc_ssize_t i = 0;
  const auto n = static_cast<utf8proc_ssize_t>(word.size());
  while (i < n) {
    utf8proc_int32_t cp = 0;
    const auto len = utf8proc_iterate(bytes + i, n - i, &cp);
    // utf8proc reports ill-formed input as a negative length; adding that to i would move the loop
    // backwards.
    if (len <= 0) return false;
    i += len;
    // Passing over the colon makes "12:30" numeric. A decimal point is not passed over, so "3.5"
    // remains a word.
    if (cp == ':') continue;
    const auto cat = utf8proc_category(cp);
    if (cat != UTF8PROC_CATEGORY_ND && cat != UTF8PROC_CATEGORY_NL && cat != UTF8PROC_CATEGORY_NO)
      return false;
  }
  return true;
}

// Tries the sources in a fixed order and returns at the first usable one: the extractor named p,
// the field-based extraction for a key-like p, the fixed description and bracket forms, then the
// heuristics on the bare name. Only the extractor's error is passed on; a later source that fails
// leads to the next one or to a smart default.
Result<json> from_query(ParameterEngine& engine, const std::string& p, std::string_view query) {
  auto ctx = engine.eval_context();
  auto ran = run_extractor(ctx, p, query);
  if (!ran) return fail(ran.error());
  const std::string field = after_last_dot(p);
  // The outer level of ran held the error; the inner one tells whether an extractor gave a value.
  // If so, this block returns on every path.
  if (*ran) {
    const json& v = **ran;
    // Numbers, arrays and other non-texts skip the own-key and empty checks and keep their type.
    if (!v.is_string()) return v;
    const std::string t = v.get<std::string>();
    if (key_like(p) && t == p) {
      trace(engine,
            fmt::format(
                "🚨 BLOCKED: Extractor key '{}' was returned as value - using smart default instead",
                p));
      return smart(engine, field, query);
    }
    if (!util::trim(t).empty()) return v;
    // An empty text is accepted as the intended result when p itself spells out a default.
    if (contains(p, "|default:")) return v;
    std::string d;
    // The smart default needs a field name. Without a dot it is chosen from words in p, path words
    // first, so "file query" gives "path".
    if (contains(p, ".")) {
      d = field;
    } else if (contains(p, "path") || contains(p, "file") || contains(p, "directory")) {
      d = "path";
    } else if (contains(p, "query") || contains(p, "text") || contains(p, "search")) {
      d = "query";
    } else {
      d = "path";
    }
    trace(engine,
          fmt::format(
              "⚠️ Extractor returned empty string for pattern '{}' (no explicit default), "
              "using smart default for field '{}'",
              p, d));
    return smart(engine, d, query);
  }
  // A key-like p also returns on every path here, and its smart default keeps its own type, unlike
  // the text-only results for bare names below.
  if (key_like(p)) {
    trace(
        engine,
        fmt::format(
            "⚠️ Extractor key '{}' not found in config, using field-based extraction for '{}'",
            p, field));
    auto x = extract_field_value(field, query);
    if (!x) {
      trace(engine,
            fmt::format("   ⚠️ Field-based extraction failed, using smart default for '{}'",
                        field));
      return smart(engine, field, query);
    }
    trace(engine, fmt::format("   ✅ Field-based extraction succeeded: {}", *x));
    if (util::trim(*x).empty()) {
      trace(engine,
            fmt::format("   ⚠️ Extracted value is empty, using smart default for '{}'", field));
      return smart(engine, field, query);
    }
    if (*x == p) {
      trace(engine,
            fmt::format(
                "🚨 BLOCKED: Extractor key '{}' was returned as value - using smart default instead",
                p));
      return smart(engine, field, query);
    }
    return json(*x);
  }
  if (p == "Extract programming languages and topics as array") {
    trace(engine, fmt::format("🔍 [DEBUG] Calling extract_programming_topics_as_array for query: {}",
                              query));
    std::string r = extract_languages_and_topics(query);
    trace(engine, fmt::format("🔍 [DEBUG] extract_programming_topics_as_array result: {}", r));
    return json(std::move(r));
  }
  // Only the two ends are looked at: "[0-9]{3}" is taken as a pattern, while "[0-9]+" goes on to
  // the heuristics.
  if (p.starts_with("[") && (p.ends_with("]") || p.ends_with("}"))) {
    trace(engine, fmt::format("🔍 Regex pattern detected: '{}'", p));
    return json(extract_by_regex(query, p));
  }
  // The words in the middle have no effect: "Extract ID from query" and "Extract file path from
  // query" both give the query without its outer stop words.
  if (p.size() >= 11 && p.starts_with("Extract ") && p.ends_with(" from query")) {
    return json(strip_stop_words(query));
  }
  trace(engine,
        fmt::format("⚠️ Pattern '{}' not found in config, trying fallback extraction", p));
  const std::string n = contains(p, ".") ? after_last_dot(p) : p;
  const std::string e = extract_from_query(ctx, query, n);
  // A result equal to n is the name echoed back, not a value, so the field-based extraction gets
  // its turn.
  if (!e.empty() && e != n) {
    trace(engine, fmt::format("   ✅ Built-in extractor '{}' succeeded: {}", n, e));
    return json(e);
  }
  auto x = extract_field_value(n, query);
  if (!x) {
    json v = smart(engine, n, query);
    trace(engine, fmt::format("   ⚠️ Using smart default for '{}': {}", n, v.dump()));
    // The same narrowing as smart_text, done here so that the trace shows the default before a
    // non-text is replaced.
    return v.is_string() ? v : json("");
  }
  trace(engine, fmt::format("   ✅ Fallback extraction succeeded: {}", *x));
  if (*x == p) {
    trace(engine,
          fmt::format("🚨 BLOCKED: Pattern '{}' was returned as value - using smart default instead",
                      p));
    return smart_text(engine, n, query);
  }
  if (util::trim(*x).empty()) {
    trace(engine,
          fmt::format("   ⚠️ Extracted value is empty, using smart default for '{}'", n));
    return smart_text(engine, n, query);
  }
  return json(*x);
}

}  // namespace

std::string clean_error_text(std::string_view query) {
  std::string out;
  for (std::string_view w : white_space_words(query)) {
    if (contains(w, "/") && contains(w, ".")) continue;
    if (w.starts_with("http://") || w.starts_with("https://")) continue;
    if (numeric_word(w)) continue;
    if (contains(w, "localhost")) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return std::string(util::trim(out));
}

std::string strip_stop_words(std::string_view query) {
  // Entries must be lower case, because stop() lowers the query's word before comparing.
  static constexpr std::array<std::string_view, 20> kStop = {
      "a",    "an",     "in",     "on",       "at",        "get",       "hub",
      "for",  "the",    "find",   "show",     "list",      "look",      "seek",
      "with", "search", "docker", "registry", "container", "repository"};
  const auto words = white_space_words(query);
  auto stop = [&](std::string_view w) {
    return std::ranges::find(kStop, util::to_lower(w)) != kStop.end();
  };
  // The kept words are the half-open range from first to last, so stop words inside it survive:
  // "Find Docker images with the tag" gives "images with the tag".
  std::size_t first = 0;
  std::size_t last = words.size();
  while (first < last && stop(words[first])) ++first;
  while (last > first && stop(words[last - 1])) --last;
  // This path returns the query with its own white space; the join below puts one space between
  // words.
  if (first == last) return std::string(query);
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += ' ';
    out += words[i];
  }
  return out;
}

Result<json> apply_generator(ParameterEngine& engine, const FieldGenerator& g,
                             std::string_view query) {
  switch (g.kind) {
    case Kind::Static: {
      // A payload that parses as JSON takes that type, so "42" becomes a number, while "{bad"
      // stays a text.
      auto parsed = util::parse_json(g.text);
      return parsed ? *std::move(parsed) : json(g.text);
    }
    case Kind::SmartDefault:
      return smart(engine, g.text, query);
    case Kind::FromContext:
      return from_context(engine, g.text);
    case Kind::CleanError:
      return json(clean_error_text(query));
    case Kind::FromQuery:
      return from_query(engine, g.text, query);
  }
  return json("");
}

}  // namespace orv::parameter_engine
