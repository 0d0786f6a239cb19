// Tests of extraction from the query: the field heuristics by name, the
// integer, address, regular-expression and language readers, and the
// configured extractor that goes before the heuristics.
#include "parameter_engine/query_extraction.h"

#include <gtest/gtest.h>

#include "parameter_engine/rule_language.h"

namespace orv::parameter_engine {
namespace {

// Runs field extraction with no configured extractors and with tracing switched off, so a result
// comes from the field's heuristic or falls back to the field's own name. The first test feeds a
// table of field, query and expected text through this helper. The two after it build their own
// context, because they need a configuration or captured trace output. The remaining tests call
// the small readers directly, without a context.
std::string from_query(std::string_view query, std::string_view field) {
  EvalContext ctx;
  ctx.trace = false;
  return extract_from_query(ctx, query, field);
}

// Rows that differ by one detail mark a boundary: for id, "abcdefgh" with 8 characters is refused
// and "abcdefghi" with 9 is taken. Some words are found inside longer ones, as "api" in "rapid".
// Field names are matched with case, so "Limit" has no heuristic and comes back as itself.
TEST(FieldHeuristics, ByFieldName) {
  const struct {
    const char* field;
    const char* query;
    const char* expected;
  } cases[] = {
      {"id", "open abc123def456 now", "abc123def456"},
      {"id", "open abc-123-def-456", "qc_default"},
      {"id", "open abcdefgh", "qc_default"},
      {"id", "open abcdefghi", "abcdefghi"},
      {"path", "read /etc/hosts please", "./"},
      {"title", "  My Title ", "  My Title "},
      {"limit", "show the top 3 files", "3"},
      {"limit", "show many files", "10"},
      {"limit", "show +7 files", "7"},
      {"limit", "go back -4 steps", "-4"},
      {"limit", "show 5k 3.5 99999999999 files", "10"},
      {"topic", "Docs about routing", "routing"},
      {"topic", "restore state", "state"},
      {"topic", "rapid", "api"},
      {"topic", "examples for kubernetes please", "kubernetes"},
      {"topic", "examples for kubernetes", ""},
      {"topic", "Examples FOR Kubernetes please", "Kubernetes"},
      {"topic", "nothing", ""},
      {"keywords", "find with server docs about kafka runtime internals today",
       R"(["docs", "about", "kafka", "runtime", "internals"])"},
      {"keywords", "a b c", "[]"},
      {"keywords", "Find \"quoted\" words", R"(["Find", ""quoted"", "words"])"},
      {"capabilities", "search the web api and web", R"(["search", "web", "api", "web"])"},
      {"capabilities", "Search the WEB api,", "[]"},
      {"mcp_name", "install weather-tools please", "weather-tools"},
      {"step_type", "Scrape the page", "call"},
      {"step_type", "summarise", "info"},
      {"step_type", "prune the tree", "call"},
      {"source_url", "clone https://github.com/a/b now", "https://github.com/a/b"},
      {"source_url", "see http://x.org/y and more", "http://x.org/y"},
      {"source_url", "install weather-tools", "https://github.com/example/weather-tools"},
      {"library_id", "docs for django please", "/django/django"},
      {"actor_name", "start actor my-crawler", "my-crawler"},
      {"dataset_id", "fetch abcdefghijk", "abcdefghijk"},
      {"client_type", "set up Cline and Cursor", "Cursor"},
      {"client_type", "for claude and cline", "Claude Desktop"},
      {"client_type", "WINDSURF", "Windsurf"},
      {"client_type", "cline", "Cline"},
      {"client_type", "anything", "Cursor"},
      {"actor_input", "crawl example.org today",
       R"({"query": "https://example.org", "outputFormats": ["html"]})"},
      {"actor_input", "crawl \"it\"", R"({"query": "crawl "it""})"},
      {"diagram_type", "a state machine", "state"},
      {"library_name", "I trust this", "rust"},
      {"search_query", "Show me how to deploy", "deploy"},
      {"documentation_url", "read https://docs.x.io/a then more", "https://docs.x.io/a"},
      {"documentation_url", "no address here", "no address here"},
      {"message_content", "say hi",
       R"([{"sender": "cline", "message_content": "Message from LD4: say hi", "message_type": "text"}])"},
      {"message_content", "a test message",
       R"([{"sender": "cline", "message_content": "a test message", "message_type": "text"}])"},
      {"task_description", "please find good pizza places", "good pizza places"},
      {"task_description", "recommend", "recommend"},
      {"task_description", "I would like suggestions", "I would like suggestions"},
      {"task_description", "no match", "no match"},
      {"unknown_field", "anything at all", "unknown_field"},
      {"Limit", "top 3", "Limit"},
  };
  // A failed expectation does not stop the loop, so the message names the field and query of the
  // row that broke.
  for (const auto& c : cases) {
    EXPECT_EQ(from_query(c.query, c.field), c.expected) << c.field << " / " << c.query;
  }
  // The diagram text is checked by its first 10 characters, the start marker and its line break,
  // which leaves the generated body free to change.
  EXPECT_EQ(from_query("draw a class diagram", "plantuml_code").substr(0, 10), "@startuml\n");
}

// Shows when a configured value wins: it has to be a non-empty text. Anything else leaves the
// field to its heuristic.
TEST(FieldHeuristics, ConfiguredExtractorGoesFirst) {
  ExtractionConfig config;
  config.extractors["title"] = ExtractionPattern{std::string("regex:named (\\w+)")};
  // The literal 5 is read as a JSON number, not a text, so this extractor gives way and the
  // query's own 3 is returned below.
  config.extractors["limit"] = ExtractionPattern{std::string("default:5")};
  config.extractors["topic"] = ExtractionPattern{std::string("default:")};
  // A structured pattern hands its value over whole; "[1, 2]" parses to an array, and as "custom"
  // has no heuristic the field name comes back.
  config.extractors["custom"] = ExtractionPattern{StructuredPattern{"default", "[1, 2]", {}}};
  EvalContext ctx;
  // The context holds a pointer, so the extractor added to the map further down is seen without
  // setting it again.
  ctx.config = &config;
  ctx.trace = false;
  EXPECT_EQ(extract_from_query(ctx, "a plan named Alpha", "title"), "Alpha");
  // A number, an empty text and an array fall through to the heuristic (or
  // to the field name).
  EXPECT_EQ(extract_from_query(ctx, "the top 3", "limit"), "3");
  EXPECT_EQ(extract_from_query(ctx, "Docs about routing", "topic"), "routing");
  EXPECT_EQ(extract_from_query(ctx, "anything", "custom"), "custom");
  // Keys are exact: a tool's extractor is not the bare field's.
  config.extractors["files::read.path"] = ExtractionPattern{std::string("default:/etc")};
  // The key "files::read.path" ends in "path" but is a different key, so the heuristic's "./" is
  // still the answer.
  EXPECT_EQ(extract_from_query(ctx, "q", "path"), "./");
}

TEST(FieldHeuristics, TraceLinesOnlyWhenTracing) {
  ExtractionConfig config;
  config.extractors["title"] = ExtractionPattern{std::string("default:Fixed")};
  config.extractors["limit"] = ExtractionPattern{std::string("default:5")};
  EvalContext ctx;
  ctx.config = &config;
  // Setting the flag to either value keeps the DEBUG variable of the test machine from deciding
  // the outcome.
  for (const bool trace : {true, false}) {
    ctx.trace = trace;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(extract_from_query(ctx, "q 7", "title"), "Fixed");
    // The configured 5 is a number and is passed over, so 7 is read from the query; this is the
    // case that yields the warning line.
    EXPECT_EQ(extract_from_query(ctx, "q 7", "limit"), "7");
    EXPECT_EQ(extract_from_query(ctx, "q 7", "path"), "./");
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!trace) {
      EXPECT_EQ(err, "");
      continue;
    }
    // Each text is searched for within the output, so other trace lines may surround it. The
    // second holds two lines in one string and so also checks that they follow each other
    // directly.
    for (const char* line : {
             "✅ extract_from_query: TOML extractor matched for 'title' → 'Fixed'\n",
             "⚠️ extract_from_query: TOML extractor for 'limit' returned empty/non-string, "
             "falling through\n⬇️ extract_from_query: using compiled fallback for 'limit'\n",
             "⬇️ extract_from_query: using compiled fallback for 'path'\n",
         }) {
      EXPECT_NE(err.find(line), std::string::npos) << line << "\nin:\n" << err;
    }
    // A field answered by its extractor must not also announce the heuristic.
    EXPECT_EQ(err.find("fallback for 'title'"), std::string::npos) << err;
  }
}

TEST(QueryReaders, FirstIntegerAndUrl) {
  EXPECT_EQ(first_integer("at 2147483647 and 1"), 2147483647);
  EXPECT_EQ(first_integer("at -2147483648 and 1"), -2147483648);
  // 2147483648 is one above the 32-bit maximum; it is skipped as a word, not clamped, and the
  // search goes on to 1.
  EXPECT_EQ(first_integer("at 2147483648 and 1"), 1);
  // A sign without digits is no number, so both are passed over.
  EXPECT_EQ(first_integer("+ - 12"), 12);
  EXPECT_EQ(first_integer(""), 10);

  // Punctuation stuck to a word stays in the address, matching is case-sensitive, and a bare
  // scheme with nothing after it still counts.
  const struct {
    const char* query;
    std::optional<std::string> url;
  } urls[] = {
      {"see https://a.b/c, then", "https://a.b/c,"},
      {"go to example.com now", "https://example.com"},
      {"visit www.site", "https://www.site"},
      {"mirror a.net", "https://a.net"},
      {"HTTPS://A.B and EXAMPLE.COM", std::nullopt},
      {"file.txt only", std::nullopt},
      {"http:// alone", "http://"},
  };
  for (const auto& u : urls) EXPECT_EQ(find_url(u.query), u.url) << u.query;
}

TEST(QueryReaders, RegexAndLanguages) {
  EXPECT_EQ(extract_by_regex("year 2024 and 2025", "[0-9]{4}"), "2024");
  // The whole match is returned, parentheses included, unlike the "regex" rule type, which prefers
  // a capturing group.
  EXPECT_EQ(extract_by_regex("id (ab12)", "\\((\\w+)\\)"), "(ab12)");
  // The pattern works on code points, not bytes: one letter and one subscript digit, each several
  // bytes long.
  EXPECT_EQ(extract_by_regex("é₂ x", "\\pL\\p{No}"), "é₂");
  const std::string fallback = extract_by_regex("abc", "[unclosed");
  EXPECT_EQ(fallback.size(), 22u);
  // The cast to unsigned char keeps isalnum defined for high bytes, and the bound 0x80 rules out
  // letters a locale might add.
  EXPECT_TRUE(std::all_of(fallback.begin(), fallback.end(),
                          [](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; }));
  // No match and an invalid pattern give the same id, so a caller cannot tell them apart.
  EXPECT_EQ(extract_by_regex("abc", "xyz"), fallback);
  // Backreferences are outside the dialect: invalid, so the fallback.
  EXPECT_EQ(extract_by_regex("aa", "(a)\\1"), fallback);

  // Names are found as parts of words: "r" in "rust" and "c" in "async".
  EXPECT_EQ(extract_languages_and_topics("Rust async tutorial"), R"(["rust","r","c","tutorial"])");
  EXPECT_EQ(extract_languages_and_topics("zzz yy"), R"(["zzz"])");
  // With no name found, the words themselves are listed in the query's own case; quotes are
  // escaped here, which the keywords heuristic above does not do.
  EXPECT_EQ(extract_languages_and_topics("ZZZ and \"qq\" with the"), R"(["ZZZ","\"qq\""])");
  EXPECT_EQ(extract_languages_and_topics("a b"), "[]");
  EXPECT_EQ(extract_languages_and_topics("Good C++ guide"), R"(["c++","go","c","guide"])");
}

}  // namespace
}  // namespace orv::parameter_engine
