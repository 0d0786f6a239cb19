/*
 * Pins down both halves of the known-memory checks. The first tests are pure: they go from judging
 * one line, to cutting a text into lines, to pruning a message, to filtering a list of messages,
 * each level built on the one before. The StatusSupersession tests seed a database with chunks,
 * pass new memories to resolve_status_contradictions, and then look at three effects: the lines on
 * standard error, the state of each chunk and the emptied cache.
 */
#include "memory_flush/known_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_db.h"
#include "support/scoped_env.h"

namespace orv::memory_flush {
namespace {

using nlohmann::json;

// The facts carry tags while the message lines below do not, so the tests also need the match to
// hold across that difference.
const std::vector<std::string> kKnown = {
    "[DECISION] use SQLite for the local store",
    "[PREF] short answers in reviews",
    "[FACT] uses postgres",
};

// The rows sit on both sides of the 15-byte limit, and the expected value follows from the core,
// not from the raw line. In "- * uses postgres" one dash goes and the space before the star stops
// the star removal, which leaves 15 bytes; "-* uses postgres" loses both markers and falls to 13.
TEST(KnownMemory, IsNewLineComparesTheLineCoreFrom15Bytes) {
  // "uses postgres" is 13 bytes; "日本語です" is five characters of three bytes.
  const std::vector<std::string> known = {"uses postgres", "日本語です"};
  struct Case {
    const char* line;
    bool is_new;
  };
  const Case cases[] = {
      {"uses postgres", true},        // 13 bytes: never compared
      {"uses postgres!", true},       // 14 bytes
      {" - uses postgres!!", false},  // 15 bytes after stripping
      {"uses postgres?!?", false},
      {"  --**uses postgres**", false},  // core "uses postgres**": 15 bytes
      {"- * uses postgres", false},      // core "* uses postgres": the star stays
      {"-* uses postgres", true},        // core "uses postgres": 13 bytes
      {"*- uses postgres!", false},      // stars only after the dashes: "- uses postgres!"
      {"\u00a0\u2003uses postgres!\u3000", true},  // Unicode blanks trimmed: 14 bytes
      {"日本語です", false},                       // 15 bytes: compared
      {"日本語で", true},                          // 12 bytes
      {"uses postgres on the laptop", true},       // says more than the fact
      {"", true},
      {"----****", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_new_line(c.line, known), c.is_new) << c.line;
  // With no known facts every line is new.
  for (const Case& c : cases) EXPECT_TRUE(is_new_line(c.line, {})) << c.line;
}

TEST(KnownMemory, KeepNewLinesCutsAtLineFeeds) {
  const std::vector<std::string> known = {"uses postgres"};
  using Lines = std::vector<std::string_view>;
  // The final line feed ends the second line and does not open an empty third one.
  EXPECT_EQ(keep_new_lines("first line\r\nsecond line\n", known),
            (Lines{"first line", "second line"}));
  // The blank line survives because its core is shorter than 15 bytes.
  EXPECT_EQ(keep_new_lines("a\n\nb", known), (Lines{"a", "", "b"}));
  EXPECT_EQ(keep_new_lines("", known), Lines{});
  // One line feed ends one empty line, whereas the empty text above has no line at all.
  EXPECT_EQ(keep_new_lines("\n", known), Lines{""});
  EXPECT_EQ(keep_new_lines("a\r\r\nb\r", known), (Lines{"a\r", "b\r"}));  // one "\r" per "\n"
  // The middle line has the 15-byte core "uses postgres!!" and matches the fact, so it goes while
  // its neighbours stay in order.
  EXPECT_EQ(keep_new_lines("keep me\n- uses postgres!!\r\nand me", known),
            (Lines{"keep me", "and me"}));
  // Views into the text, in order.
  const std::string text = "one\ntwo";
  const Lines lines = keep_new_lines(text, known);
  // Stops the test here on a wrong count, so that lines[1] is not read out of bounds.
  ASSERT_EQ(lines.size(), 2u);
  // "one\n" takes four bytes, so the second view must start at offset 4 of the original buffer; a
  // copy would have another address.
  EXPECT_EQ(lines[1].data(), text.data() + 4);
}

TEST(KnownMemory, PruneKnownLinesDropsLinesThatRepeatAKnownFact) {
  struct Case {
    const char* name;
    json message;
    std::optional<json> pruned;
  };
  // The rows cover three outcomes: messages whose lines are all known or blank vanish, malformed
  // ones vanish whatever their text, and the rest come back rebuilt with only role and content.
  const Case cases[] = {
      {"every line known: dropped",
       {{"role", "user"},
        {"content", "- use SQLite for the local store\r\n** short answers in reviews"}},
       std::nullopt},
      // "uses postgres!" is 14 bytes: kept however similar; at 15 it goes.
      {"short line kept", {{"role", "user"}, {"content", "uses postgres!"}},
       json{{"role", "user"}, {"content", "uses postgres!"}}},
      {"line of 15 bytes after stripping", {{"role", "user"}, {"content", " - uses postgres!!"}},
       std::nullopt},
      {"new line kept, other members not carried",
       {{"role", "assistant"},
        {"content", "use SQLite for the local store\n  the importer now reads Excel files\n"},
        {"created_at", "2026-01-05T10:00:00Z"}},
       json{{"role", "assistant"}, {"content", "the importer now reads Excel files"}}},
      {"inner lines kept as they stood, the whole trimmed",
       {{"role", "user"},
        {"content", "  first new line here\nuse SQLite for the local store\n  second one  "}},
       json{{"role", "user"}, {"content", "first new line here\n  second one"}}},
      // Says more than the known fact: not the same fact.
      {"longer statement kept",
       {{"role", "system"}, {"content", "use SQLite for the local store with WAL"}},
       json{{"role", "system"}, {"content", "use SQLite for the local store with WAL"}}},
      {"blank content", {{"role", "user"}, {"content", "  \n\t"}}, std::nullopt},
      {"content not a string",
       {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "x"}}})}},
       std::nullopt},
      {"role not a string", {{"role", 1}, {"content", "the importer reads Excel"}}, std::nullopt},
      {"no role", {{"content", "the importer reads Excel"}}, std::nullopt},
      {"not an object", json::array({"user", "hello"}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prune_known_lines(c.message, kKnown), c.pruned) << c.name;
  }
  // Nothing known: only the rebuild (and trim) happens.
  EXPECT_EQ(prune_known_lines(cases[0].message, {}),
            (json{{"role", "user"},
                  {"content", "- use SQLite for the local store\n** short answers in reviews"}}));
}

// The second message is wholly known and the third has no role, so both disappear. The fourth
// loses only its first line: "noted, and more" is exactly 15 bytes and is compared, but matches no
// fact.
TEST(KnownMemory, PrefilterKeepsTheSurvivingMessagesInOrder) {
  const std::vector<json> messages = {
      {{"role", "user"}, {"content", "the importer now reads Excel files"}},
      {{"role", "user"}, {"content", "- use SQLite for the local store"}},
      {{"content", "no role"}},
      {{"role", "assistant"}, {"content", "short answers in reviews\nnoted, and more"}},
  };
  EXPECT_EQ(prefilter_messages(messages, kKnown),
            (std::vector<json>{{{"role", "user"}, {"content", "the importer now reads Excel files"}},
                               {{"role", "assistant"}, {"content", "noted, and more"}}}));
}

// Seeds one chunk for each reason to be retired or spared, so a test can tell from the ids which
// rule applied.
class StatusSupersession : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // The base set-up has to succeed first, because every add below needs db_.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    add("old-plan", "memory/2026-01-04.md", "PLANNED",
        "- [PLANNED] migrate the billing service to the new queue");
    // Same text and tag as old-plan; only the path differs, so nothing but the own-log rule can
    // spare it.
    add("today-plan", "memory/2026-01-05.md", "PLANNED",
        "- [PLANNED] migrate the billing service to the new queue");
    add("old-done", "memory/2026-01-03.md", "DONE",
        "[DONE] migrate the billing service to the new queue");
    // Shares "billing" with the new memories, enough for the OR query to match but not for
    // near_duplicate.
    add("other-plan", "memory/2026-01-02.md", "PLANNED",
        "[PLANNED] write the onboarding guide for billing hires");
    // The text has no tag of its own, so the chunk_tag column alone makes it a candidate.
    add("untagged-text", "memory/2026-01-01.md", "PLANNED",
        "migrate the billing service to the new queue");
    // Gives the cache one row, so that a count of 0 later proves it was cleared.
    ASSERT_TRUE(db_->with([](db::Connection& c) {
      return c.execute_batch("INSERT INTO memory_cache VALUES ('k', '[]', '2999-01-01 00:00:00')");
    }));
  }

  void add(const char* id, const char* path, const char* tag, const char* text) {
    ASSERT_TRUE(db_->with([&](db::Connection& c) {
      // ?1 is bound once and fills both id and hash, so distinct ids also give distinct hashes.
      return c.execute(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
          "chunk_tag) "
          "VALUES (?1, ?2, 1, 1, ?3, ?1, 'm', ?4)",
          std::string_view(id), std::string_view(path), std::string_view(text),
          std::string_view(tag));
    }));
  }

  // id → invalid_class, or "live".
  std::string state(const char* id) {
    // "+at" is added when superseded_at is set, so "replaced+at" shows that both columns were
    // written. A failed query or an absent row reads as "missing" and cannot pass for "live".
    return db_->with([&](db::Connection& c) {
      auto v = c.query_optional_text(
          "SELECT COALESCE(invalid_class, 'live') || CASE WHEN superseded_at IS NULL THEN '' "
          "ELSE '+at' END FROM memory_chunks WHERE id = ?1",
          std::string_view(id));
      return v && *v ? **v : std::string("missing");
    });
  }

  std::int64_t cached() {
    return db_->with([](db::Connection& c) {
      // A failed query gives -1, so it cannot be mistaken for an empty cache.
      return c.query_int("SELECT COUNT(*) FROM memory_cache").value_or(-1);
    });
  }

  // The lines written to standard error, sorted: chunks of equal rank may
  // come in either order.
  std::vector<std::string> run(const std::vector<std::string>& memories) {
    ::testing::internal::CaptureStderr();
    // This date makes memory/2026-01-05.md the own log, which is where today-plan lives.
    resolve_status_contradictions(*db_, memories, "2026-01-05");
    const std::string out = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t nl = out.find('\n', at);
      EXPECT_NE(nl, std::string::npos) << "unterminated line: " << out.substr(at);
      // Without this break, npos + 1 would wrap to 0 and the loop would start over without end.
      if (nl == std::string::npos) break;
      lines.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  using Lines = std::vector<std::string>;
};

// The memory says "migrated" where the chunks say "migrate", so the match has to tolerate a
// changed word. Two of the five chunks qualify, and the second run must find neither again.
TEST_F(StatusSupersession, DoneRetiresAnEarlierMatchingPlanOnce) {
  const std::vector<std::string> memories = {
      "[DONE] migrated the billing service to the new queue"};
  EXPECT_EQ(run(memories),
            (Lines{"[contradiction] [PLANNED] in memory/2026-01-01.md replaced by [DONE] bullet: "
                   "migrated the billing service to the new queue",
                   "[contradiction] [PLANNED] in memory/2026-01-04.md replaced by [DONE] bullet: "
                   "migrated the billing service to the new queue"}));
  EXPECT_EQ(state("old-plan"), "replaced+at");
  EXPECT_EQ(state("untagged-text"), "replaced+at");
  EXPECT_EQ(state("today-plan"), "live");  // today's own log
  EXPECT_EQ(state("old-done"), "live");    // not the tag a [done] retires
  EXPECT_EQ(state("other-plan"), "live");  // a different fact
  EXPECT_EQ(cached(), 0);

  // Again: the replaced chunks are no longer candidates.
  EXPECT_EQ(run(memories), Lines{});
}

TEST_F(StatusSupersession, IssueRetiresDoneAndOthersRetireNothing) {
  // Each input stops at a different check or has no retiring status: [planned], [FACT] and the
  // untagged text give no status, "ok" is under 10 bytes, and "billing run now" has too few words.
  EXPECT_EQ(run({"[planned] migrate the billing service to the new queue", "[done] ok",
                 "[DONE] billing run now",  // one word of four bytes or more
                 "[FACT] migrate the billing service to the new queue",
                 "migrate the billing service to the new queue"}),
            Lines{});
  EXPECT_EQ(state("old-plan"), "live");
  EXPECT_EQ(state("old-done"), "live");
  // The cache is cleared whether or not anything was replaced.
  EXPECT_EQ(cached(), 0);

  // The quote and list markers come before the tag, so this also checks that they are stripped
  // before the status is read.
  EXPECT_EQ(run({"> - [ISSUE] migrate the billing service to the new queue broke"}),
            (Lines{"[contradiction] [DONE] in memory/2026-01-03.md replaced by [ISSUE] bullet: "
                   "migrate the billing service to the new queue broke"}));
  EXPECT_EQ(state("old-done"), "replaced+at");
  EXPECT_EQ(state("old-plan"), "live");
}

TEST_F(StatusSupersession, LongBodyIsCutTo80CharactersInTheLine) {
  const std::string body =
      "migrated the billing service to the new queue and écrit the remaining billing service "
      "queue notes";
  const Lines lines = run({"[DONE] " + body});
  // Both old plans match the longer body as well. In sorted order the 2026-01-01 line comes first,
  // so lines[1] is the one for 2026-01-04.
  ASSERT_EQ(lines.size(), 2u);
  // 80 characters in 81 bytes: "é" is two.
  const std::string cut =
      "migrated the billing service to the new queue and écrit the remaining billing se";
  EXPECT_EQ(lines[1],
            "[contradiction] [PLANNED] in memory/2026-01-04.md replaced by [DONE] bullet: " + cut);
}

TEST_F(StatusSupersession, AFailedQueryIsSwallowedAndShownOnlyUnderDebug) {
  // Without the full-text table the candidate query fails, while memory_chunks stays readable for
  // the state check at the end.
  ASSERT_TRUE(
      db_->with([](db::Connection& c) { return c.execute_batch("DROP TABLE memory_fts"); }));
  const std::vector<std::string> memories = {
      "[DONE] migrated the billing service to the new queue"};
  testing::EnvGuard env;
  // A null value leaves DEBUG unset, so the failure must stay silent.
  env.set("DEBUG", nullptr);
  EXPECT_EQ(run(memories), Lines{});
  // Set but empty still counts as set, so the same failure is now reported.
  env.set("DEBUG", "");
  const Lines lines = run(memories);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[contradiction] FTS query failed: ")) << lines[0];
  // The failed query gave no candidates, so the plan was not touched.
  EXPECT_EQ(state("old-plan"), "live");
}

}  // namespace
}  // namespace orv::memory_flush
