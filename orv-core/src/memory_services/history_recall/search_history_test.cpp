// The prompt hook's history search over a temporary project: the gateway's
// file (with a continuity turn recorded into it as the prompt hook records
// one), the core file's work log
// and memory.db as of the asked date.
#include "history_recall/search_history.h"

#include <gtest/gtest.h>

#include <chrono>

#include "continuity/channels.h"
#include "db/database.h"
#include "history_recall/recall_history.h"
#include "sqlite/sqlite.h"
#include "support/gateway_fixture.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

namespace fs = std::filesystem;

// These tests go from single words up to whole searches: trigger phrases, choice of terms, named
// periods, then questions over a gateway file, a core database and memory. The fixture keeps one
// gateway connection for writing, while each search opens the file by its path. search_history
// reads today's date itself and recent chat messages are held back, so chat rows are aged relative
// to now. Work log and memory rows carry fixed times.
TEST(IsHistoryQuestion, WholeWordsOfTheNormalisedPrompt) {
  const struct {
    const char* prompt;
    bool history;
  } cases[] = {
      {"Did we ever fix the cache?", true}, {"so... DID WE EVER, really", true},
      {"did-we ever ship it", true},  // the hyphen becomes a space
      {"didn't we ship it", false},   // the apostrophe keeps one word
      {"it works, we did it", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_history_question(c.prompt), c.history) << c.prompt;
}

// In the second question each word is a stop word, so nothing is left. ''the'' is recognised as
// one only after its quotes are trimmed. "ox" is too short and "one" is a stop word, so the six
// terms run from "two" to "seven".
TEST(HistoryTerms, SixDistinctTermsPastTheHistoryStopWords) {
  const struct {
    const char* question;
    std::vector<std::string> terms;
  } cases[] = {
      {"did we already fix the deploy script", {"fix", "deploy", "script"}},
      {"what did we decide about the plan", {}},
      {"did we fix 'deploy' and ''the'' scripts", {"fix", "deploy", "scripts"}},
      {"did we fix Fix FIX it", {"fix"}},
      {"did we go to ox one two three four five six seven",
       {"two", "three", "four", "five", "six", "seven"}},
      {"did we ship über café", {"ship", "über", "café"}},
  };
  for (const auto& c : cases) EXPECT_EQ(history_terms(c.question), c.terms) << c.question;
}

TEST(QuestionNamesPeriod, AskedOfTheHistoryWindow) {
  EXPECT_TRUE(question_names_period("what did we do last month"));
  EXPECT_TRUE(question_names_period("did we ship it in 2023?"));
  EXPECT_FALSE(question_names_period("did we ship it"));
}

class SearchHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to exist before the writing connection below can open it.
    gateway_ = testing::make_gateway_db(root_.path());
    auto core = db::Database::new_(util::path_text(root_.path() / "orv-core.db"));
    ASSERT_TRUE(core) << core.error().message();
    core_ = *core;
    ASSERT_TRUE(core_->insert_self_principal({"principal:self", "t1", "Me", std::nullopt}));
    gw_ = testing::open_gateway(gateway_);
    // Only c1 can supply hits: "gone" has a deletion date and "skill" is not a chat.
    ASSERT_TRUE(gw_.execute_batch(
        "INSERT INTO gateway_conversations (id, source, conversation_type, deleted_at) VALUES "
        "('c1', 'web', 'chat', NULL), ('gone', 'web', 'chat', '2025-01-01'), "
        "('skill', 'skill-console', 'skill_console', NULL)"));
  }
  // A prompt recorded as the prompt hook records the self principal's turn
  // from the command line, then aged by `hours`.
  void turn(std::string_view prompt, int hours) {
    // The turn goes through record_turn and not a plain INSERT, so the search is tested on a row
    // as the continuity code stores it.
    continuity::channels::Turn t;
    t.principal_id = "principal:self";
    t.surface = continuity::Surface::Cli;
    t.surface_external_id = "s";
    t.role = continuity::channels::Role::User;
    t.content = std::string(prompt);
    t.occurred_at = std::chrono::system_clock::now();
    auto recorded = continuity::channels::record_turn(gw_, t);
    ASSERT_TRUE(recorded) << recorded.error().message();
    age_last(hours);
  }
  // created_at is left out of the INSERT and set by age_last right after it.
  void chat(std::string_view conversation, std::string_view content, int hours, int excluded = 0) {
    ASSERT_TRUE(gw_.execute(
        "INSERT INTO gateway_messages (conversation_id, role, content, excluded_from_context) "
        "VALUES (?1, 'user', ?2, ?3)",
        conversation, content, excluded));
    age_last(hours);
  }
  // Changes the row with the highest id, so it must directly follow the insert it is meant for. 5
  // becomes the SQLite modifier "-5 hours", and 0 leaves the row at the current time.
  void age_last(int hours) {
    ASSERT_TRUE(
        gw_.execute("UPDATE gateway_messages SET created_at = datetime('now', ?1) WHERE id = "
                    "(SELECT MAX(id) FROM gateway_messages)",
                    "-" + std::to_string(hours) + " hours"));
  }
  void work(std::string_view message, std::string_view timestamp) {
    core_->with([&](sqlite::Connection& c) {
      ASSERT_TRUE(c.execute("INSERT INTO work_logs (message, timestamp) VALUES (?1, ?2)", message,
                            timestamp));
    });
  }
  // Without a memory argument the search runs on chat and work log alone.
  std::vector<HistoryHit> search(std::string_view question,
                                 std::shared_ptr<db::Database> memory = nullptr) {
    return search_history(gateway_, core_.get(), std::move(memory), question);
  }
  // Puts the source before the text, so one comparison checks origin, wording and order.
  static std::vector<std::string> texts(const std::vector<HistoryHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back("[" + h.source + "] " + h.text);
    return out;
  }

  testing::TempDir root_;
  fs::path gateway_;
  db::DatabasePtr core_;
  // Stays open through the test, so searches read the file while another connection has it open.
  // Declared last, it is closed before the folder object goes.
  sqlite::Connection gw_;
};

TEST_F(SearchHistory, FindsARecordedContinuityTurnOnceItIsAnHourOld) {
  turn("We fixed the deploy script by pinning node", 2);
  // Holds the same terms as the first turn, so only its age can keep it out.
  turn("the deploy script fix from a minute ago", 0);
  EXPECT_EQ(
      texts(search("did we already fix the deploy script?")),
      (std::vector<std::string>{"[conversation] We fixed the deploy script by pinning node"}));
}

TEST_F(SearchHistory, RowsNeedTwoTermsUnlessThereIsOnlyOne) {
  chat("c1", "the deploy went out", 5);       // one of three terms
  // Matching is by substring: "fix" in "Prefix" and "deploy" make two of the three terms, which is
  // enough.
  chat("c1", "Prefix the deploy tables", 4);  // "fix" inside "Prefix"
  chat("c1", "deploy notes, excluded", 3, 1);
  chat("gone", "fix the deploy in a deleted conversation", 3);
  chat("skill", "fix the deploy in a skill console", 3);
  EXPECT_EQ(texts(search("did we already fix the deploy script")),
            (std::vector<std::string>{"[conversation] Prefix the deploy tables"}));
  // "did" and "it" drop out and "deploy" is the only term, so one match suffices and the first row
  // now counts. The excluded row would match as well, but its flag still keeps it out.
  EXPECT_EQ(texts(search("did we deploy it")),
            (std::vector<std::string>{"[conversation] Prefix the deploy tables",
                                      "[conversation] the deploy went out"}));
}

TEST_F(SearchHistory, StopWordQuestionsAndOtherPromptsFindNothing) {
  // Both rows contain the very words of the question, so the empty result comes from the stop
  // words and not from a lack of matches.
  work("We decided the plan for the week", "2025-01-01 10:00:00");
  chat("c1", "decide plan", 5);
  EXPECT_TRUE(search("what did we decide about the plan").empty());
  // "please" would pass as a term here; it is the missing trigger phrase that ends the search.
  EXPECT_TRUE(search("please decide the plan").empty());  // no history question
}

TEST_F(SearchHistory, TwoChatHitsThenTheWorkLogNewestFirst) {
  // The three rows match equally well and differ only in age, so the oldest is the one that loses
  // its place.
  chat("c1", "deploy script pinned, try one", 30);
  chat("c1", "deploy script pinned, try two", 20);
  chat("c1", "deploy script pinned, try three", 10);
  work("Pinned the deploy script in CI", "2000-01-01 00:00:00");
  // A time far in the future does not hold back a work log row, unlike a chat message. It also
  // puts this row above the chat hits, which shows that the final order goes by time and not by
  // source.
  work("Pinned the deploy script again", "2999-01-01 00:00:00");
  const auto hits = search("did we pin the deploy script");
  EXPECT_EQ(texts(hits),
            (std::vector<std::string>{"[work log] Pinned the deploy script again",
                                      "[conversation] deploy script pinned, try three",
                                      "[conversation] deploy script pinned, try two"}));
}

TEST_F(SearchHistory, MissingGatewayStillAnswersFromWorkLogAndMemory) {
  work("Drafted the sqlite schema migration", "2025-02-12 09:00:00");
  auto memory = db::Database::new_memory(util::path_text(root_.path() / "memory.db"));
  ASSERT_TRUE(memory) << memory.error().message();
  (*memory)->with([](sqlite::Connection& c) {
    ASSERT_TRUE(c.execute_batch(R"(
      INSERT INTO memory_chunks (id, path, text, hash, model, created_at) VALUES
        ('held', 'memory/a.md', 'The sqlite schema keeps one table per store', 'h1', 'm',
         '2025-01-15 10:00:00');
    )"));
  });
  // Neither the folder nor the file exists. The question names a full date, so the result does not
  // depend on the day the test runs.
  const auto hits = search_history(root_.path() / "nowhere" / "gateway.db", core_.get(), *memory,
                                   "did we settle the sqlite schema before 2025-03-01");
  // Stops on any other list, so that hits[1] exists below.
  ASSERT_EQ(texts(hits),
            (std::vector<std::string>{"[work log] Drafted the sqlite schema migration",
                                      "[memory] The sqlite schema keeps one table per store"}));
  // true_on is the last day before the date named in the question, while created_at stays the time
  // the memory was stored.
  EXPECT_EQ(hits[1].true_on, "2025-02-28");
  EXPECT_EQ(hits[1].created_at, "2025-01-15 10:00:00");
}

}  // namespace
}  // namespace orv::history_recall
