// History recall over fixture sources in a temporary project folder: the
// gateway's gateway.db, the core database's work log and memory as of the
// asked date, rendered as the history section.
#include "history_recall/recall_history.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "history_recall/render_history.h"
#include "memory/search_result.h"
#include "sqlite/sqlite.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The tests run the recall over real SQLite files in a temporary folder, so its queries, index and
// filters do the work. The fixture builds the gateway's file and the core database, the chat and
// work helpers add rows, and then a test asks its question and checks the lines or their rendered
// text. Memory is mostly a function that returns fixed hits; the history_job test uses a memory
// database instead. recall_history gets this fixed day, so relative phrases and ages come out the
// same on each run. history_job takes no day, so its questions name a full date.
constexpr year_month_day kToday{year{2025}, month{8}, day{10}};

// Case and punctuation are folded before the phrases are compared, so DECIDE still matches.
// "candid weekly" holds the letters of "did we" across two words, which a plain substring search
// would accept.
TEST(HistoryQuestion, TriggerPhrasesStandAsWholeWords) {
  const struct {
    std::string_view prompt;
    bool history;
  } cases[] = {
      {"Did we ever fix the cache?", true},
      {"what did we DECIDE about auth", true},
      {"Remind me what we agreed", true},
      {"last time we tried, it failed", true},
      {"who did we email", true},
      {"did i already send it", true},
      {"Fix the bug in did-weather", false},  // "did weather", not "did we"
      {"candid weekly", false},
      {"please add a test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_history_question(c.prompt), c.history) << c.prompt;
}

TEST(HistoryKeywords, SixDistinctWordsOfThreeOrMoreCharactersThatAreNotStopWords) {
  // SQLite and sqlite fold to one word, which keeps the place of its first use, between decide and
  // schema.
  EXPECT_EQ(history_keywords("What did we decide about the SQLite schema, the sqlite index?"),
            (std::vector<std::string>{"decide", "sqlite", "schema", "index"}));
  // "go" and "to" fall to the length rule, and the limit of six stops before "seven". "one" counts
  // as a keyword here, while history_terms has it as a stop word.
  EXPECT_EQ(history_keywords("did we go to one two three four five six seven"),
            (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
  // "did" is long enough and falls only as a stop word; the other words have two characters.
  EXPECT_TRUE(history_keywords("did we do it?").empty());
}

class RecallHistory : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes GoogleTest skip the test body, so no test runs on a half-built
  // fixture.
  void SetUp() override {
    // history_job is given only the project folder and must find the file below it, so these
    // folder names are part of what is tested.
    gateway_ = dir_.path() / "MCP-servers" / "orv-console" / "gateway.db";
    fs::create_directories(gateway_.parent_path());
    auto gw = sqlite::Connection::open(gateway_.native(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(gw);
    // The FTS5 table has external content: it indexes the text but reads it back from
    // gateway_messages by rowid. SQLite does not fill such an index by itself, so without the
    // trigger no inserted message could be found. Only inserts are mirrored; a test that updated
    // or deleted content would leave the index stale. Of the three conversations, only c1 is both
    // a chat and not deleted.
    ASSERT_TRUE(gw->execute_batch(R"(
      CREATE TABLE gateway_conversations (id TEXT PRIMARY KEY, conversation_type TEXT, deleted_at TEXT);
      CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, conversation_id TEXT, role TEXT,
                                     content TEXT, created_at TEXT, excluded_from_context INTEGER);
      CREATE VIRTUAL TABLE gateway_messages_fts USING fts5(content, content='gateway_messages',
                                                           content_rowid='id');
      CREATE TRIGGER gateway_messages_fts_ai AFTER INSERT ON gateway_messages BEGIN
        INSERT INTO gateway_messages_fts (rowid, content) VALUES (new.id, new.content);
      END;
      INSERT INTO gateway_conversations VALUES ('c1', 'chat', NULL), ('gone', 'chat', '2025-01-01'),
                                               ('skill', 'skill_console', NULL);
    )"));
    // work_logs is not created in this fixture; its schema comes with the new core database.
    auto core = db::Database::new_(util::path_text(dir_.path() / "orv-core.db"));
    ASSERT_TRUE(core) << core.error().message();
    core_ = *core;
  }

  // The row is written through a connection of its own and committed at once, so the recall sees
  // it when it opens the same file. A failed ASSERT leaves only this helper, and the calling test
  // goes on.
  void chat(std::string_view conversation, std::string_view content, std::string_view created_at,
            int excluded = 0) {
    auto gw = sqlite::Connection::open(gateway_.native(), sqlite::kReadWrite);
    ASSERT_TRUE(gw);
    ASSERT_TRUE(
        gw->execute("INSERT INTO gateway_messages (conversation_id, role, content, created_at,"
                    " excluded_from_context) VALUES (?1, 'user', ?2, ?3, ?4)",
                    conversation, content, created_at, excluded));
  }

  void work(std::string_view message, std::string_view timestamp) {
    core_->with([&](sqlite::Connection& c) {
      // ASSERT macros expand to a bare return, so this lambda has to return void.
      ASSERT_TRUE(c.execute("INSERT INTO work_logs (message, timestamp) VALUES (?1, ?2)", message,
                            timestamp));
    });
  }

  // Memory that answers with fixed hits and notes how it was asked.
  AsOfRecall recall_of(std::vector<memory::SearchResult> hits) {
    // The hits are captured by value and returned whole, whatever k says, so a cut to fewer lines
    // is the recall's own doing. It also captures the fixture, and so must not outlive the test.
    return [this, hits](std::string_view query, std::size_t k,
                        std::string_view as_of) -> Result<std::vector<memory::SearchResult>> {
      // Noted before answering, so an empty asked_ proves that memory was not called.
      asked_.push_back(fmt_ask(query, k, as_of));
      return hits;
    };
  }
  static std::string fmt_ask(std::string_view q, std::size_t k, std::string_view as_of) {
    return std::string(q) + "|" + std::to_string(k) + "|" + std::string(as_of);
  }

  // An absent `sim` stands for a hit without a vector similarity, which then has to qualify by its
  // words.
  static memory::SearchResult hit(std::string text, std::optional<double> sim,
                                  std::optional<std::string> created_at) {
    memory::SearchResult r;
    r.chunk_id = "c-" + text;
    r.text = std::move(text);
    r.raw_vector_sim = sim;
    r.created_at = std::move(created_at);
    return r;
  }

  // Declared first and so destroyed last, after core_ has dropped its reference to the database in
  // this folder.
  testing::TempDir dir_;
  fs::path gateway_;
  db::DatabasePtr core_;
  // One "query|k|as_of" entry for each call of a recall made by recall_of, in call order.
  std::vector<std::string> asked_;
};

TEST_F(RecallHistory, ChatWorkLogAndMemoryAsOfRenderAsDatedLines) {
  chat("c1", "We settled the sqlite schema: one table per store", "2025-08-07T09:15:00Z");
  chat("c1", "sqlite schema talk from a minute ago", "2999-01-01 00:00:00");  // not an hour old
  // This row and the next two hold both keywords and are old enough. Each breaks one condition
  // only: the excluded flag, the deleted conversation or the conversation type.
  chat("c1", "sqlite schema, excluded from context", "2025-08-01 00:00:00", 1);
  chat("gone", "sqlite schema in a deleted conversation", "2025-08-01 00:00:00");
  chat("skill", "sqlite schema in a skill console", "2025-08-01 00:00:00");
  work("Migrated the sqlite schema to version 3", "2025-08-08 12:00:00");
  // The newest work log row shares no keyword, so picking by date alone would wrongly show it.
  work("Lunch", "2025-08-09 12:00:00");

  const std::string prompt = "What did we decide about the sqlite schema last month?";
  // The first hit has a low similarity and no keyword, so it is dropped. The second has no
  // similarity but holds "SQLITE", which matches whatever its case. One line from each source then
  // fills the limit of three.
  const auto lines = recall_history(
      gateway_, core_.get(),
      recall_of({hit("Unrelated note", 0.1, "2025-05-01 00:00:00"),
                 hit("The SQLITE store holds every table", std::nullopt, "2025-06-01 10:00:00"),
                 hit("Close in meaning", 0.7, std::nullopt)}),
      prompt, kToday);

  // Memory gets the whole prompt, not the keywords. Seen from 10 August, "last month" is July, so
  // the as-of instant is the last second of 31 July.
  EXPECT_EQ(asked_, (std::vector<std::string>{prompt + "|6|2025-07-31 23:59:59"}));
  auto utc = user_time::UserZone::named("UTC");
  ASSERT_TRUE(utc);
  // The chat and work log lines are from August, after the period asked about: the time phrase
  // sets the date for memory but does not filter the other two sources.
  EXPECT_EQ(
      render_history(lines, kToday, *utc),
      "### From your history\n"
      "> This reads as a question about what happened before, so here are dated lines from "
      "past conversations, work logs and what memory held true on the date asked about — a "
      "record of what was said or known at the time, not verified facts about now.\n"
      "\n"
      "- (2d ago, 2025-08-08) [work log] Migrated the sqlite schema to version 3\n"
      "- (3d ago, 2025-08-07) [conversation] We settled the sqlite schema: one table per store\n"
      "- (true on 2025-07-31) [memory] The SQLITE store holds every table\n"
      "\n");
  // The line keeps the time the memory was stored, although its label shows the day asked about.
  EXPECT_EQ(lines[2].created_at, "2025-06-01 10:00:00");
}

TEST_F(RecallHistory, AtMostThreeLinesTwoChatLinesBeforeTheWorkLog) {
  chat("c1", "sqlite schema chat one", "2025-07-01 00:00:00");
  chat("c1", "sqlite schema chat two", "2025-07-02 00:00:00");
  chat("c1", "sqlite schema chat three", "2025-07-03 00:00:00");
  work("sqlite schema work one", "2025-06-01 00:00:00");
  work("sqlite schema work two", "2025-06-02 00:00:00");

  // The question is dated and the hit is close, so memory could add a line. Two chat lines and one
  // work log line already fill the three places.
  const auto lines = recall_history(gateway_, core_.get(), recall_of({hit("sqlite", 0.9, "x")}),
                                    "did we change the sqlite schema before 2025-07-10", kToday);
  std::vector<std::string> texts;
  for (const HistoryLine& l : lines) texts.push_back(l.text);
  // Each source gives up its oldest rows first: chat one and work one are missing. What remains is
  // ordered by date, July before June.
  EXPECT_EQ(texts, (std::vector<std::string>{"sqlite schema chat three", "sqlite schema chat two",
                                             "sqlite schema work two"}));
}

TEST_F(RecallHistory, EachMissingSourceOnlyLeavesItsOwnLinesOut) {
  chat("c1", "sqlite schema chat", "2025-07-01 00:00:00");
  work("sqlite schema work", "2025-06-01 00:00:00");
  const std::string prompt = "did we change the sqlite schema";  // no time phrase

  auto sources = [](const std::vector<HistoryLine>& lines) {
    std::vector<std::string> out;
    for (const HistoryLine& l : lines) out.push_back(l.source);
    return out;
  };
  EXPECT_EQ(sources(recall_history(gateway_, core_.get(), recall_of({hit("sqlite", 0.9, "x")}),
                                   prompt, kToday)),
            (std::vector<std::string>{"conversation", "work log"}));
  EXPECT_TRUE(asked_.empty());  // memory is asked only for a dated question

  // The gateway path names a file that does not exist, and the recall is an empty std::function.
  // Neither may stop the work log from answering.
  EXPECT_EQ(
      sources(recall_history(dir_.path() / "no-such.db", core_.get(), nullptr, prompt, kToday)),
      (std::vector<std::string>{"work log"}));
  EXPECT_EQ(sources(recall_history(std::nullopt, nullptr, nullptr, prompt, kToday)),
            (std::vector<std::string>{}));

  const AsOfRecall failing = [](std::string_view, std::size_t,
                                std::string_view) -> Result<std::vector<memory::SearchResult>> {
    return fail("recall failed");
  };
  // "in june" makes the question a dated one, the kind for which memory is asked, so the error is
  // met and costs only the memory line.
  EXPECT_EQ(
      sources(recall_history(std::nullopt, core_.get(), failing, prompt + " in june", kToday)),
      (std::vector<std::string>{"work log"}));

  // Not a history question: nothing is read.
  EXPECT_TRUE(recall_history(gateway_, core_.get(), recall_of({}),
                             "change the sqlite schema in june", kToday)
                  .empty());
  EXPECT_TRUE(asked_.empty());
}

TEST_F(RecallHistory, HistoryJobReadsTheProjectsSourcesAndMemoryAsOfTheAskedDay) {
  chat("c1", "We picked the sqlite schema with one table", "2025-02-10 09:00:00");
  work("Drafted the sqlite schema migration", "2025-02-12 09:00:00");
  auto memory_db = db::Database::new_memory(util::path_text(dir_.path() / "memory.db"));
  ASSERT_TRUE(memory_db) << memory_db.error().message();
  (*memory_db)->with([](sqlite::Connection& c) {
    // "held" was stored before the asked date and "later" after it. Both texts fit the question,
    // so only the as-of date can keep the second one out.
    ASSERT_TRUE(c.execute_batch(R"(
      INSERT INTO memory_chunks (id, path, text, hash, model, created_at) VALUES
        ('held', 'memory/a.md', 'The sqlite schema keeps one table per store', 'h1', 'm',
         '2025-01-15 10:00:00'),
        ('later', 'memory/b.md', 'The sqlite schema moved to two tables', 'h2', 'm',
         '2025-06-01 10:00:00');
    )"));
  });

  const auto lines = history_job(dir_.path(), core_, *memory_db,
                                 "did we settle the sqlite schema before 2025-03-01");
  auto utc = user_time::UserZone::named("UTC");
  ASSERT_TRUE(utc);
  // From 10 August the two rows lie 179 and 181 days back, one on each side of six 30-day months,
  // hence 5mo and 6mo. "before 2025-03-01" makes 28 February the day on which memory is read.
  EXPECT_EQ(render_history(lines, kToday, *utc),
            "### From your history\n"
            "> This reads as a question about what happened before, so here are dated lines from "
            "past conversations, work logs and what memory held true on the date asked about — a "
            "record of what was said or known at the time, not verified facts about now.\n"
            "\n"
            "- (5mo ago, 2025-02-12) [work log] Drafted the sqlite schema migration\n"
            "- (6mo ago, 2025-02-10) [conversation] We picked the sqlite schema with one table\n"
            "- (true on 2025-02-28) [memory] The sqlite schema keeps one table per store\n"
            "\n");

  // A relative root never reaches a gateway.db below the working folder.
  const auto relative = history_job("relative-root", core_, nullptr,
                                    "did we settle the sqlite schema before 2025-03-01");
  // Stops here on another size, so the index below stays in range.
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].source, "work log");
}

}  // namespace
}  // namespace orv::history_recall
