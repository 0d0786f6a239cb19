// Extraction from the query by field name; see query_extraction.h.
#include "parameter_engine/query_extraction.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "parameter_engine/diagrams.h"
#include "parameter_engine/query_text.h"
#include "parameter_engine/rule_language.h"
#include "parameter_engine/rule_text.h"
#include "parameter_engine/vocabularies.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

// The answer of extract_by_regex when its pattern finds nothing.
constexpr std::string_view kRegexFallbackId = "orvDefaultIdentifier01";

// The order is a priority: topic() returns the first entry found anywhere in the query, so
// "routing with hooks" gives "hooks". Entries must be lower case, since they are looked for in the
// lowered query. The array size has to follow the list: too small does not compile, and too large
// leaves empty entries at the end.
constexpr std::array<std::string_view, 41> kTopicWords = {"hooks",
                                                          "routing",
                                                          "authentication",
                                                          "database",
                                                          "orm",
                                                          "testing",
                                                          "deployment",
                                                          "configuration",
                                                          "setup",
                                                          "installation",
                                                          "api",
                                                          "components",
                                                          "state",
                                                          "props",
                                                          "lifecycle",
                                                          "middleware",
                                                          "validation",
                                                          "security",
                                                          "performance",
                                                          "optimization",
                                                          "debugging",
                                                          "logging",
                                                          "monitoring",
                                                          "scaling",
                                                          "caching",
                                                          "authentication",
                                                          "authorization",
                                                          "jwt",
                                                          "oauth",
                                                          "rest",
                                                          "graphql",
                                                          "websocket",
                                                          "real-time",
                                                          "crud",
                                                          "migration",
                                                          "seeding",
                                                          "backup",
                                                          "restore",
                                                          "ssl",
                                                          "https",
                                                          "cors"};

// Looked for in the lowered query, so entries must be lower case. Their order here is their order
// in the resulting list.
constexpr std::array<std::string_view, 24> kLanguageNames = {
    "rust",       "javascript", "python", "java",  "c++",    "c#",    "go", "golang",
    "typescript", "php",        "ruby",   "swift", "kotlin", "scala", "r",  "matlab",
    "c",          "cpp",        "csharp", "js",    "ts",     "py",    "rb", "rs"};

// Entries may hold spaces, as "web development" does, because the whole query is searched and not
// its separate words.
constexpr std::array<std::string_view, 29> kLearningTopics = {
    "programming", "tutorial", "tutorials",    "guide",   "guides",       "learning",
    "beginner",    "advanced", "intermediate", "basics",  "fundamentals", "web development",
    "backend",     "frontend", "full stack",   "api",     "database",     "sql",
    "nosql",       "react",    "vue",          "angular", "node",         "express",
    "django",      "flask",    "spring",       "rails",   "laravel"};

constexpr std::string_view kGithubPrefix = "https://github.com/";

// Compares case-sensitively and matches inside words too; a caller that wants to ignore case
// passes lowered text. An empty list gives false.
bool any_of(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (const std::string_view p : parts) {
    if (contains(text, p)) return true;
  }
  return false;
}

// From the first `start` of q up to the next space, or nothing.
std::optional<std::string> from_up_to_space(std::string_view q, std::string_view start) {
  // The start may stand in the middle of a word; whatever precedes it is left out of the result.
  const std::size_t at = q.find(start);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(up_to_space(q.substr(at)));
}

// The brackets and separators are written by hand: the words a and b give ["a", "b"], with a space
// after the comma that a compact JSON dump would leave out.
std::string array_text(const std::vector<std::string>& words) {
  if (words.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + words[i] + "\"";
  }
  return out + "]";
}

// The table is tried first, and the word after "for " counts only when no entry is found. An empty
// text means that neither gave a topic.
std::string topic(std::string_view q) {
  const LoweredQuery lq(q);
  for (const std::string_view word : kTopicWords) {
    if (contains(lq.lower, word)) return std::string(word);
  }
  std::string_view rest;
  if (lq.after("for ", rest)) {
    // The word is taken only when a space ends it: "docs for zod schemas" gives "zod", while "docs
    // for zod" gives the empty text.
    const std::size_t sp = rest.find(' ');
    if (sp != std::string_view::npos) return std::string(util::trim(rest.substr(0, sp)));
  }
  return "";
}

std::string source_url(std::string_view q) {
  // The narrower prefix has to be tried first: it wins even when another address stands earlier in
  // the query. The search for "http" then covers both schemes, and the last resort builds an
  // address from the server name, so there is always a result.
  if (auto github = from_up_to_space(q, kGithubPrefix)) return *github;
  if (auto http = from_up_to_space(q, "http")) return *http;
  return "https://github.com/example/" + extract_server_name(q);
}

std::string message_content(std::string_view q) {
  // The prefix is added only when the query does not already contain "test message" in exactly
  // this case. The result is the text of an array with one message.
  const std::string value =
      contains(q, "test message") ? std::string(q) : "Message from LD4: " + std::string(q);
  return "[{\"sender\": \"cline\", \"message_content\": \"" + value +
         "\", \"message_type\": \"text\"}]";
}

std::string task_description(std::string_view q) {
  // A cheap test that also matches inside words. "findings" passes it, but no whole word equals a
  // trigger below, so the query is still returned unchanged.
  if (!any_of(q, {"find", "recommend", "suggest"})) return std::string(q);
  const auto words = white_space_words(q);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "recommend" && words[i] != "suggest" && words[i] != "find") continue;
    // A trigger as the last word leaves nothing to describe, so the whole query is used.
    if (i + 1 == words.size()) break;
    std::string rest;
    // The words are joined again with single spaces: "please find  a   server" gives "a server".
    // Only the first trigger word cuts, so a later one stays in the text.
    for (std::size_t k = i + 1; k < words.size(); ++k) {
      if (!rest.empty()) rest.push_back(' ');
      rest += words[k];
    }
    return rest;
  }
  return std::string(q);
}

std::string first_long_alphanumeric(std::string_view q) {
  for (const std::string_view w : white_space_words(q)) {
    // The length is in bytes and the first word that fits wins: in "run abc123def45 now" the word
    // "run" is too short and "abc123def45" is returned.
    if (w.size() >= 9 && is_letters_and_digits(w)) return std::string(w);
  }
  return "qc_default";
}

// The whole word must be a number with at most one sign. "10," and a lone "-" give nothing, and so
// does a value outside the 32-bit range.
std::optional<std::int32_t> read_int32(std::string_view word) {
  if (word.empty()) return std::nullopt;
  bool negative = false;
  if (word.front() == '+' || word.front() == '-') {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the word is. The
    // limit is one above the maximum because 2147483648 is still valid with a minus sign; the test
    // after the sign is applied rejects it without one.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Nothing is returned only for a field name that is not listed. A listed field always has an
// answer, though it may be an empty text, as for "topic", and extract_from_query passes that on as
// it is.
std::optional<std::string> field_heuristic(std::string_view q, std::string_view field) {
  if (field == "id") return first_long_alphanumeric(q);
  if (field == "path") return "./";
  if (field == "title") return std::string(q);
  if (field == "limit") return std::to_string(first_integer(q));
  if (field == "topic") return topic(q);
  if (field == "keywords") return array_text(collect_keywords(q));
  if (field == "capabilities") return array_text(collect_capabilities(q));
  if (field == "mcp_name") return extract_server_name(q);
  if (field == "step_type") {
    const std::string lc = util::to_lower(q);
    // Matches inside words as well, so "website" is enough for "call".
    return any_of(lc, {"scrape", "run", "execute", "get html", "extract", "browse", "web", "html"})
               ? "call"
               : "info";
  }
  if (field == "source_url") return source_url(q);
  if (field == "library_id") return extract_library_id(q);
  if (field == "actor_name") return extract_actor_name(q);
  if (field == "dataset_id") return extract_dataset_id(q);
  if (field == "client_type") {
    const std::string lc = util::to_lower(q);
    // When the query names several clients, the order of these tests decides and not the order in
    // the query. With none named, the answer is the same as for the first test.
    if (contains(lc, "cursor")) return "Cursor";
    if (contains(lc, "claude")) return "Claude Desktop";
    if (contains(lc, "windsurf")) return "Windsurf";
    if (contains(lc, "cline")) return "Cline";
    return "Cursor";
  }
  if (field == "actor_input") {
    // Only a query with an address asks for an output format, and then the address alone is sent
    // on; otherwise the whole query is.
    if (auto url = find_url(q))
      return "{\"query\": \"" + *url + "\", \"outputFormats\": [\"html\"]}";
    return "{\"query\": \"" + std::string(q) + "\"}";
  }
  if (field == "diagram_type") return detect_diagram_type(q);
  if (field == "library_name") return extract_library_name(q);
  if (field == "search_query") return extract_search_query(q);
  if (field == "plantuml_code") return generate_diagram_code(q);
  if (field == "message_content") return message_content(q);
  if (field == "task_description") return task_description(q);
  if (field == "documentation_url") {
    if (auto http = from_up_to_space(q, "http")) return *http;
    return std::string(q);
  }
  return std::nullopt;
}

// Tries three sources in order: the configured extractor, the built-in rule for the field, and
// finally the field name itself. It never reports a failure, so a caller cannot tell from the text
// alone which source answered.
std::string extract_from_query(EvalContext& ctx, std::string_view query,
                               std::string_view field_name) {
  const bool trace = tracing(ctx);
  auto configured = run_extractor(ctx, field_name, query);
  // Both layers must hold something before the double dereference. If either is empty, control
  // goes on to the built-in rule, without the warning about an empty or non-string value.
  if (configured && configured->has_value()) {
    const nlohmann::json& value = **configured;
    // The type is tested first because get_ref throws on a mismatch. An empty string or a number
    // counts as no answer.
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      const auto& text = value.get_ref<const std::string&>();
      if (trace) {
        std::fprintf(stderr, "%s\n",
                     fmt::format("✅ extract_from_query: TOML extractor matched for '{}' → '{}'",
                                 field_name, text)
                         .c_str());
      }
      return text;
    }
    if (trace) {
      std::fprintf(
          stderr, "%s\n",
          fmt::format(
              "⚠️ extract_from_query: TOML extractor for '{}' returned empty/non-string, "
              "falling through",
              field_name)
              .c_str());
    }
  }
  if (trace) {
    std::fprintf(
        stderr, "%s\n",
        fmt::format("⬇️ extract_from_query: using compiled fallback for '{}'", field_name)
            .c_str());
  }
  // The explicit move avoids a copy: the text sits inside the optional, and a return does not move
  // from such a part by itself.
  if (auto value = field_heuristic(query, field_name)) return std::move(*value);
  // A field that nothing knows answers with its own name, so "foo" gives "foo".
  return std::string(field_name);
}

// Returns the whole match and not a group: "order (\d+)" on "order 42" gives "order 42". A pattern
// for which there is no compiled expression is treated like one that does not match, and both give
// the fallback identifier.
std::string extract_by_regex(std::string_view query, std::string_view pattern) {
  const auto re = compile_regex(pattern);
  re2::StringPiece match;
  if (re != nullptr && re->Match(re2::StringPiece(query.data(), query.size()), 0, query.size(),
                                 RE2::UNANCHORED, &match, 1)) {
    trace_line(fmt::format("🔍 Regex pattern '{}' matched: '{}'", pattern,
                           std::string_view(match.data(), match.size())));
    // The match only points into the query, so it is copied into a string that can outlive it.
    return std::string(match.data(), match.size());
  }
  trace_line(fmt::format("❌ Regex pattern '{}' did not match query: '{}'", pattern, query));
  return std::string(kRegexFallbackId);
}

// Collects every table entry found, languages before topics and each in table order, not in the
// order of the query.
std::string extract_languages_and_topics(std::string_view query) {
  const std::string lc = util::to_lower(query);
  nlohmann::json list = nlohmann::json::array();
  for (const std::string_view name : kLanguageNames) {
    if (contains(lc, name)) list.push_back(std::string(name));
  }
  for (const std::string_view word : kLearningTopics) {
    if (contains(lc, word)) list.push_back(std::string(word));
  }
  // Words of the query serve only when both tables found nothing. They keep their case and lose
  // short and filler words: "Build the Blog with Images" gives ["Build","Blog","Images"].
  if (list.empty()) {
    for (const std::string_view w : white_space_words(query)) {
      if (w.size() < 3) continue;
      const std::string lw = util::to_lower(w);
      if (lw == "for" || lw == "the" || lw == "and" || lw == "with" || lw == "from") continue;
      list.push_back(std::string(w));
    }
  }
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw on them.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first word that qualifies in either form wins. A word with a scheme is returned as it
// stands, and a bare host name gets one put in front.
std::optional<std::string> find_url(std::string_view query) {
  for (const std::string_view w : white_space_words(query)) {
    if (w.starts_with("http://") || w.starts_with("https://")) return std::string(w);
    // Each of the four parts contains a dot, so the first test changes no result and only spares
    // words without one the searches.
    if (contains(w, ".") && any_of(w, {"www.", ".com", ".org", ".net"})) {
      return "https://" + std::string(w);
    }
  }
  return std::nullopt;
}

// "show 5 of 20" gives 5. Words that read_int32 rejects are passed over, so "top5 or 3" gives 3.
// Zero and negative numbers are returned as they are, and 10 stands for a query without a number.
std::int32_t first_integer(std::string_view query) {
  for (const std::string_view w : white_space_words(query)) {
    if (auto n = read_int32(w)) return *n;
  }
  return 10;
}

}  // namespace orv::parameter_engine
