// Tests of the conditional, map, template, template_select, llm and script
// pattern types: llm against the loopback LLM stand-in, scripts as real
// programs in a temporary project's .orv/scripts/.
#include "parameter_engine/patterns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/live_process.h"
#include "support/standin_workspace.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::parameter_engine {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Compares results as JSON text, which keeps the types apart: the number 1 gives 1, the string
// gives "1" with its quotes. A failed evaluation becomes text as well, so a table row simply does
// not match.
std::string eval(EvalContext& ctx, const std::string& pattern, const std::string& query) {
  auto value = evaluate_pattern(ctx, ExtractionPattern{pattern}, query);
  if (!value) return "error: " + value.error().message();
  return value->dump();
}

std::string eval(const std::string& pattern, const std::string& query) {
  EvalContext ctx;
  ctx.trace = false;
  return eval(ctx, pattern, query);
}

// Runs whole patterns through evaluate_pattern, so the "conditional:" prefix and the evaluation of
// the chosen branch are covered together.
TEST(Conditional, BranchesAndDomainCompletion) {
  // Takes a URL if the query has one and otherwise looks for a bare domain. Neither expression
  // contains a bar, since a bar would end the branch.
  const std::string url =
      R"(conditional:if_contains:http|then:regex:https?://[^\s]+|else:regex:\b([a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\.[a-zA-Z]{2,})\b)";
  // A "default:" branch yields numbers here and a regex yields strings, hence 10 but "12" with
  // quotes. An empty if_contains text holds even for the empty query, "Q" is not found in "q", and
  // a condition that selects an absent branch gives the empty string.
  const struct {
    std::string pattern;
    const char* query;
    const char* expected;
  } cases[] = {
      {url, "open example.com please", R"("https://example.com")"},
      {url, "see https://x.org/a now", R"("https://x.org/a")"},
      {url, "nothing here", R"("")"},
      // Completion only for a regex branch taken because the test failed.
      {"conditional:if_contains:zz|then:default:1|else:regex:(\\w+://\\S+)", "ftp://a.b",
       R"("ftp://a.b")"},
      {"conditional:if_contains:zz|then:default:1|else:regex:\\w+", "word", R"("word")"},
      {"conditional:if_contains:zz|then:regex:\\S+\\.\\S+|else:default:1", "zz a.b", R"("a.b")"},
      {"conditional:if_contains:q|then:x", "none", R"("")"},
      {"conditional:if_contains:q|then:fixed", "q", R"("fixed")"},
      {"conditional:if_contains:|then:default:1|else:default:2", "", "1"},
      {"conditional:if_contains:Q|then:default:1|else:default:2", "q", "2"},
      {"conditional:if_matches:\\d+|then:regex:\\b\\d+\\b|else:default:10", "take 12", R"("12")"},
      {"conditional:if_matches:\\d+|then:regex:\\b\\d+\\b|else:default:10", "take all", "10"},
      {"conditional:if_matches:[|then:default:1|else:default:2", "[", "2"},
      // The last test decides; an invalid expression keeps what came before.
      {"conditional:if_contains:a|if_contains:b|then:default:1|else:default:2", "a", "2"},
      {"conditional:if_contains:a|if_matches:(|then:default:1|else:default:2", "a", "1"},
      {"conditional:then:default:1|else:default:2|then:default:3|if_contains:x", "x", "3"},
      {"conditional:junk|if_contains:x|then:map:x=yes", "x", R"("yes")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(eval(c.pattern, c.query), c.expected) << c.pattern << " on " << c.query;
}

// map and template_select choose by the same rules, so the first rows check the choice itself and
// the later ones what is done with the chosen name.
TEST(MapAndTemplates, Selection) {
  ExtractionConfig config;
  // Only this template exists. "photo_card" in the cases below is a name that can be chosen but
  // not found, which gives the empty text.
  config.templates.emplace("video_card",
                           TemplateEntry{"Video about {{regex:about (\\w+)}}: {{query}}"});
  EvalContext ctx;
  ctx.config = &config;
  ctx.trace = false;
  // In the row with the query "dogs" the default selects the template, but the regex finds no
  // "about", so its placeholder is filled with nothing: "Video about : dogs". In the row before
  // the template rows, the second "|default:" is part of the default value.
  const struct {
    const char* pattern;
    const char* query;
    const char* expected;
  } cases[] = {
      {"map:photo=image,video=movie|default:other", "Show me a VIDEO", R"("movie")"},
      {"map:photo=image,video=movie|default:other", "hello", R"("other")"},
      {"map:photo=image,video=movie", "hello", R"("")"},
      {"map:broken,video=movie", "video", R"("movie")"},
      {"map: Photo = image ,video=movie", "a photo", R"("image")"},
      {"map:=always,video=movie", "video", R"("always")"},
      {"map:a=1|default: two |default:3", "z", R"("two |default:3")"},
      {"template_select:photo=photo_card,video=video_card", "a video about cats",
       R"("Video about cats: a video about cats")"},
      {"template_select:photo=photo_card,video=video_card", "a photo", R"("")"},
      {"template_select:photo=photo_card|default:video_card", "dogs", R"("Video about : dogs")"},
      {"template_select:photo=photo_card", "nothing", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(ctx, c.pattern, c.query), c.expected) << c.pattern;
}

// Calls fill_template directly, without a context or config.
TEST(MapAndTemplates, Filling) {
  // In the fifth template the expression "[" is invalid and is replaced by nothing. "{{}}" has no
  // content and is no placeholder at all, while "{{ }}" is one whose trimmed content is unknown;
  // both stay. Extracted strings are inserted without JSON quotes, so the fourth gives f=a.txt.
  const struct {
    const char* tmpl;
    const char* query;
    const char* expected;
  } cases[] = {
      {"Find {{ query }} now", "cats", "Find cats now"},
      {"{{unknown}} {{query}}", "x", "{{unknown}} x"},
      {"{{query}} and {{query}}", "x", "x and x"},
      {"n={{regex:(\\d+)}} f={{keyword:after_file}}", "file a.txt 42", "n=42 f=a.txt 42"},
      {"{{regex:[}}|{{}}|{{ }}", "q", "|{{}}|{{ }}"},
      // A replacement is not searched for placeholders again.
      {"{{query}}", "{{unknown}}", "{{unknown}}"},
      {"{{query}}{{keyword:after_x}}", "{{query}}", "{{query}}"},
      {"", "q", ""},
  };
  for (const auto& c : cases) {
    auto value = fill_template(c.tmpl, c.query);
    ASSERT_TRUE(value.has_value()) << c.tmpl;
    // Comparing with a JSON string also checks the type: an empty template gives the empty string,
    // not null.
    EXPECT_EQ(*value, json(c.expected)) << c.tmpl;
  }
}

// --- llm --------------------------------------------------------------------

class LlmPattern : public testing::StandinWorkspaceTest {
 protected:
  // The base SetUp has to run first, since it prepares the workspace in which memory.toml is
  // written. The context sets no cap of its own, so apply_llm reads the 3 from that file.
  void SetUp() override {
    StandinWorkspaceTest::SetUp();
    dir_.write("memory.toml", "[extraction]\nmax_llm_extractions_per_query = 3\n");
    // The context only points to the state, so count and cache last from one call to the next
    // within a test.
    ctx_.llm = &state_;
    ctx_.trace = false;
  }
  // Passes type and body separately, as the pattern parser would. An error becomes "error" and so
  // cannot be mistaken for the empty text that apply_llm returns on failure.
  json llm(const std::string& body, const std::string& query) {
    return apply_typed_pattern(ctx_, "llm", body, query).value_or(json("error"));
  }

  LlmState state_;
  EvalContext ctx_;
};

// Uses up the budget with three different bodies, then resets the count and shows that the answers
// outlive the generation.
TEST_F(LlmPattern, CapOfThreePerGenerationAndTheCache) {
  // One answer more than the cap allows. If the fourth call did go out it would return "four"
  // instead of the empty text.
  for (const char* answer : {"one", "two", "three", "four"})
    standin_.queue(testing::anthropic_text(answer));
  EXPECT_EQ(llm("pick a", "q"), json("one"));
  EXPECT_EQ(llm("pick b", "q"), json("two"));
  EXPECT_EQ(llm("pick c", "q"), json("three"));
  // The fourth of one generation makes no call; the cap also hides the cache.
  EXPECT_EQ(llm("pick d", "q"), json(""));
  EXPECT_EQ(llm("pick a", "q"), json(""));
  EXPECT_EQ(standin_.requests().size(), 3u);
  EXPECT_EQ(state_.count(), 3u);

  // A new generation: the same body and query come from the cache.
  state_.reset_count();
  EXPECT_EQ(llm("pick a", "q"), json("one"));
  EXPECT_EQ(llm("pick b", "q"), json("two"));
  // Still three requests and a count of zero: answers from the cache neither reach the LLM nor use
  // the budget.
  EXPECT_EQ(standin_.requests().size(), 3u);
  EXPECT_EQ(state_.count(), 0u);
  // The key joins body and query, so the same instruction with another query is a separate entry.
  EXPECT_EQ(llm_cache_get(state_.cache, "llm:pick c:q"), json("three"));
  EXPECT_EQ(llm_cache_get(state_.cache, "llm:pick c:other"), std::nullopt);
}

TEST_F(LlmPattern, PromptSystemTextAndAnswerForms) {
  // The first answer parses as an array and is returned as one. The second only starts like an
  // object and stays a string.
  standin_.queue(testing::anthropic_text("[1,2]"));
  standin_.queue(testing::anthropic_text("{oops"));
  EXPECT_EQ(llm("Extract the city from: {{query}} ({{query}})", "to Paris"), json::parse("[1,2]"));
  EXPECT_EQ(llm("Extract the city", "to Paris"), json("{oops"));
  state_.reset_count();
  // Blank lines and spaces around the answer are removed.
  standin_.queue(testing::anthropic_text("\n\n  Lyon \n"));
  EXPECT_EQ(llm("City?", "x"), json("Lyon"));

  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const json first = json::parse(requests[0].body);
  EXPECT_EQ(first["system"],
            "You are a parameter extraction engine. Given a user query, extract the requested "
            "value. Return ONLY "
            "the extracted value, no explanation, no markdown.");
  // Counts the joined text, so an edit made alike here and in the constant still fails if it
  // changes the length.
  EXPECT_EQ(first["system"].get<std::string>().size(), 149u);
  // Both occurrences of the placeholder are filled, and the "User query:" ending is not added. The
  // next request had no placeholder and shows that ending.
  EXPECT_EQ(first["messages"][0]["content"], "Extract the city from: to Paris (to Paris)");
  EXPECT_EQ(json::parse(requests[1].body)["messages"][0]["content"],
            "Extract the city\n\nUser query: to Paris");
}

// The second call repeats body and query exactly. It can only return "later" if the failure left
// nothing in the cache.
TEST_F(LlmPattern, FailedCallCountsAndCachesNothing) {
  standin_.queue(testing::status_reply(500, R"({"error":"down"})"));
  standin_.queue(testing::anthropic_text("later"));
  EXPECT_EQ(llm("b", "q"), json(""));
  // The count rises before the call is made, so a server error costs one of the three.
  EXPECT_EQ(state_.count(), 1u);
  EXPECT_EQ(llm_cache_get(state_.cache, "llm:b:q"), std::nullopt);
  EXPECT_EQ(llm("b", "q"), json("later"));
}

// Rewrites the file within one test, which works because the cap is read again for each pattern.
TEST_F(LlmPattern, CapComesFromMemoryToml) {
  dir_.write("memory.toml", "[extraction]\nmax_llm_extractions_per_query = 1\n");
  EXPECT_EQ(llm_extraction_cap(), 1u);
  standin_.queue(testing::anthropic_text("a"));
  EXPECT_EQ(llm("x", "q"), json("a"));
  // With a cap of 1 the call for "x" used the budget, so "y" is answered with the empty text and
  // sends no request.
  EXPECT_EQ(llm("y", "q"), json(""));
  EXPECT_EQ(standin_.requests().size(), 1u);
  // A file without the section and one with a value of the wrong type both lead to 3.
  dir_.write("memory.toml", "[daemon]\n");
  EXPECT_EQ(llm_extraction_cap(), 3u);
  dir_.write("memory.toml", "[extraction]\nmax_llm_extractions_per_query = \"five\"\n");
  EXPECT_EQ(llm_extraction_cap(), 3u);
}

// --- script -----------------------------------------------------------------

class ScriptPattern : public ::testing::Test {
 protected:
  // Setting the root keeps the patterns inside the temporary folder; with an empty one the project
  // of the running process would be looked up.
  void SetUp() override {
    ctx_.project_root = project_.path();
    ctx_.trace = false;
  }
  // The "#!" line and the owner's execute permission are both needed to start the file directly,
  // as no shell is put in front of it.
  fs::path script(const std::string& relative, const std::string& body) {
    const fs::path path = project_.write(relative, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
  }
  json run(const std::string& body, const std::string& query) {
    return apply_typed_pattern(ctx_, "script", body, query).value_or(json("error"));
  }

  testing::TempDir project_;
  EvalContext ctx_;
};

TEST_F(ScriptPattern, OutputExitCodesAndArguments) {
  // Prints the number of arguments and the first one, with spaces around them that the pattern has
  // to trim.
  script(".orv/scripts/print.sh", "printf '  [%s] %s  \\n' \"$#\" \"$1\"\n");
  script(".orv/scripts/fail.sh", "echo partial; echo oops >&2; exit 1\n");
  script(".orv/scripts/with space/echo me.sh", "printf '%s' \"$1\"\n");
  // Octal 377 is the byte 0xFF, which never occurs in valid UTF-8.
  script(".orv/scripts/bad-utf8.sh", "printf 'a\\377b'\n");
  // Written without the helper, so it lacks the execute permission.
  project_.write(".orv/scripts/not-executable.sh", "#!/bin/sh\necho no\n");
  const fs::path scripts = project_.path() / ".orv" / "scripts";

  // "[1]" shows that the words arrived as one argument, and the unchanged "$HOME" and backquotes
  // that no shell expanded them.
  EXPECT_EQ(run((scripts / "print.sh").string(), "two words; $HOME `x`"),
            json("[1] two words; $HOME `x`"));
  // An empty query is still passed as an argument. The path is relative and is resolved from the
  // project root.
  EXPECT_EQ(run(".orv/scripts/print.sh", ""), json("[1]"));
  // The script prints "partial" before it exits with 1; output of a failed program is not used.
  EXPECT_EQ(run((scripts / "fail.sh").string(), "q"), json(""));
  EXPECT_EQ(run((scripts / "with space" / "echo me.sh").string(), "a b"), json("a b"));
  // The bad byte becomes U+FFFD. The literal is split because the 'b' is a hex digit and would
  // otherwise be read as part of the escape before it.
  EXPECT_EQ(run((scripts / "bad-utf8.sh").string(), "q"), json("a\xEF\xBF\xBD"
                                                               "b"));
  // This file and the missing one lie inside the folder, so they pass the location check and fail
  // only when they are started.
  EXPECT_EQ(run((scripts / "not-executable.sh").string(), "q"), json(""));
  EXPECT_EQ(run((scripts / "missing.sh").string(), "q"), json(""));
}

TEST_F(ScriptPattern, ProgramsOutsideTheScriptsFolderNeverStart) {
  // Each script below creates this file, so its absence proves that none was started, which the
  // empty result alone would not.
  const fs::path marker = project_.path() / "ran";
  const std::string touch = "touch '" + marker.string() + "'\necho ran\n";
  const fs::path outside = script("tools/evil.sh", touch);
  // The folder name starts with "scripts", so a comparison of plain text prefixes would let it
  // through.
  script(".orv/scripts-other/evil.sh", touch);
  script(".orv/evil.sh", touch);
  // The helper has not written into this folder yet, and creating a link needs an existing parent.
  fs::create_directories(project_.path() / ".orv" / "scripts");
  fs::create_symlink(outside, project_.path() / ".orv" / "scripts" / "link.sh");
  const std::string scripts = (project_.path() / ".orv" / "scripts").string();

  // Covers an absolute and a relative path outside, a way out through "..", the similarly named
  // folder, a link that leads out, a system program, a bare name that is not searched in PATH, and
  // the scripts folder itself.
  for (const std::string& body :
       {outside.string(), std::string("tools/evil.sh"), scripts + "/../evil.sh",
        scripts + "-other/evil.sh", scripts + "/link.sh", std::string("/bin/echo"),
        std::string("sh"), scripts}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(body, "q"), json("")) << body;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The warning quotes the program as the rule gave it, not the resolved path, so the rule can
    // be found from the message.
    EXPECT_NE(err.find("'" + body + "'"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(marker)) << body;
  }
  // A link that stays inside is followed.
  script(".orv/scripts/real.sh", "echo inside\n");
  fs::create_symlink(project_.path() / ".orv" / "scripts" / "real.sh",
                     project_.path() / ".orv" / "scripts" / "alias.sh");
  EXPECT_EQ(run(scripts + "/alias.sh", "q"), json("inside"));
}

TEST_F(ScriptPattern, OutputIsCappedAtOneMebibyte) {
  // Produces 3,000,000 letters, almost three times the limit of 1024 * 1024 = 1048576 bytes.
  script(".orv/scripts/big.sh", "head -c 3000000 /dev/zero | tr '\\000' 'a'\n");
  const json value = run(".orv/scripts/big.sh", "q");
  ASSERT_TRUE(value.is_string());
  // Too much output is cut and is not a failure: exactly the first 1048576 bytes come back.
  EXPECT_EQ(value.get<std::string>(), std::string(1048576, 'a'));
}

TEST_F(ScriptPattern, ASleepingScriptIsKilledWithItsChildren) {
  const fs::path pid_file = project_.path() / "bg.pid";
  // Starts a child that would live for a minute, notes its process id, prints something, and then
  // waits so that the script itself outlasts the limit.
  script(".orv/scripts/sleep.sh",
         "sleep 60 &\necho $! > '" + pid_file.string() + "'\necho early\nwait\n");
  const auto start = std::chrono::steady_clock::now();
  // "early" was printed before the limit, but a run that is killed yields the empty text.
  EXPECT_EQ(run(".orv/scripts/sleep.sh", "q"), json(""));
  const auto took = std::chrono::steady_clock::now() - start;
  // The limit is 10 seconds. The lower bound leaves 100 ms for timing differences, and the upper
  // one shows that the killing itself takes less than a second.
  EXPECT_GE(took, std::chrono::milliseconds(9900));
  EXPECT_LT(took, std::chrono::seconds(11));
  std::ifstream in(pid_file);
  std::uint32_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // The child would sleep for 60 seconds, so its end within 2 shows that the kill reached it and
  // not only the script.
  EXPECT_TRUE(testing::gone_within(pid, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace orv::parameter_engine
