/*
 * Runs the import and the id rule against real gateway.db files, one temporary folder to a
 * database. Support helpers build the console's schema, a test then imports and reads
 * conversations, messages and full-text row ids back from the file, so the checks see what was
 * stored and not what the call reported. The database has to be built before the import, because
 * the store refuses a missing file. The refusal tests damage a database first and compare its
 * catalogue around the call, and the last two tests cover rollback and waiting for a lock held by
 * another connection.
 */
#include "gateway_store/import_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway_fixture.h"
#include "support/temp_dir.h"

namespace orv::gateway_store {
namespace {
namespace fs = std::filesystem;
using orv::testing::gateway_catalogue;
using orv::testing::gateway_conversations;
using orv::testing::gateway_exec;
using orv::testing::gateway_fts_rowids;
using orv::testing::gateway_messages;
using orv::testing::TempDir;

// Puts the time stamps last so that a test can leave them out, while the braces below fill the
// struct by position: id, title, started_at, ended_at, messages. Four of those are plain strings,
// so reordering the struct's fields would still compile and quietly swap values here.
ImportedConversation chat(std::string id, std::string title, std::vector<ImportedMessage> messages,
                          std::string started = {}, std::string ended = {}) {
  return {std::move(id), std::move(title), std::move(started), std::move(ended),
          std::move(messages)};
}

class ImportStore : public ::testing::Test {
 protected:
  void SetUp() override { orv::testing::create_gateway_db(file_); }
  TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  fs::path file_ = orv::testing::gateway_db_under(dir_.path());
};

TEST_F(ImportStore, WritesRowsWithTheirTimeFallbacks) {
  // c1 has a padded start, no end and a second message without a time; c2 has no time at all.
  // Together they reach each step of the fallback: own time, the conversation's start, the current
  // time.
  const std::vector<ImportedConversation> input{
      chat("c1", "Budget",
           {{"user", "  plan the budget  ", "2024-05-01 08:00:00"},
            {"assistant", "sure", ""}},
           " 2024-05-01 07:59:00 ", ""),
      chat("c2", "Empty times", {{"user", "hello", ""}}),
  };
  // Taken before the import and compared after it, to show that importing adds rows but leaves the
  // schema as the console made it.
  const auto before = gateway_catalogue(file_);
  auto counts = import_conversations(file_, "claude", input);
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (ImportCounts{2, 3}));
  EXPECT_EQ(gateway_catalogue(file_), before);

  const auto rows = gateway_conversations(file_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "import:claude:c1");
  EXPECT_EQ(rows[0].title, "Budget");
  EXPECT_EQ(rows[0].source, "import:claude");
  EXPECT_EQ(rows[0].created_at, "2024-05-01 07:59:00");
  EXPECT_EQ(rows[0].updated_at, "2024-05-01 07:59:00");  // no end: the trimmed start
  EXPECT_EQ(rows[1].id, "import:claude:c2");
  // The value depends on the clock, so only its length is checked: "YYYY-MM-DD HH:MM:SS" has 19
  // characters.
  EXPECT_EQ(rows[1].created_at.size(), 19u);  // CURRENT_TIMESTAMP
  EXPECT_EQ(rows[1].updated_at, rows[1].created_at);

  const auto messages = gateway_messages(file_, "import:claude:c1");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "user");
  // Message text keeps its outer spaces, unlike the time stamps, which are trimmed.
  EXPECT_EQ(messages[0].content, "  plan the budget  ");
  EXPECT_EQ(messages[0].created_at, "2024-05-01 08:00:00");
  EXPECT_EQ(messages[1].role, "assistant");
  EXPECT_EQ(messages[1].created_at, "2024-05-01 07:59:00");  // the conversation's start
  EXPECT_EQ(gateway_messages(file_, "import:claude:c2").at(0).created_at.size(), 19u);
  // The index is tied to the messages by row id. The title "Budget" adds no hit of its own: the
  // one match is the user's message.
  EXPECT_EQ(gateway_fts_rowids(file_, "budget"), std::vector<std::int64_t>{messages[0].id});
}

TEST_F(ImportStore, ReimportReplacesTheConversationAndItsIndexedText) {
  ASSERT_TRUE(import_conversations(file_, "chatgpt",
                                   {chat("c1", "Old", {{"user", "first draft", ""},
                                                       {"assistant", "noted", ""}})}));
  // Two conversations sharing one id: the later replaces the earlier.
  auto counts = import_conversations(
      file_, "chatgpt",
      {chat("c1", "Middle", {{"user", "middle words", ""}}),
       chat("c1", "New", {{"user", "second draft", ""}})});
  ASSERT_TRUE(counts) << counts.error().chain();
  // The counts tell what was written, not what is left: both conversations sharing c1 count, with
  // one message each, although a single row remains.
  EXPECT_EQ(*counts, (ImportCounts{2, 2}));

  const auto rows = gateway_conversations(file_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "New");
  const auto messages = gateway_messages(file_);
  // Neither the two messages of the first import nor "middle words" from this batch may survive
  // the replacement.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content, "second draft");
  // Replacing must clear the index as well, or a search would still hit text whose message is
  // gone. "first" comes from the earlier import, "middle" from the earlier entry of the same
  // batch.
  EXPECT_TRUE(gateway_fts_rowids(file_, "first").empty());
  EXPECT_TRUE(gateway_fts_rowids(file_, "middle").empty());
  EXPECT_EQ(gateway_fts_rowids(file_, "second"), std::vector<std::int64_t>{messages[0].id});
}

TEST_F(ImportStore, TwoCapturedChatsWithoutIdsAreBothStored) {
  // Both chats have a blank id. If that blank were used as it is, they would share one key and the
  // second would replace the first.
  const auto a = chat("", "Trip plan", {{"user", "where to go in May?", ""}});
  const auto b = chat("", "Recipe", {{"user", "a quick soup", ""}});
  auto counts = import_conversations(file_, "gemini", {a, b});
  ASSERT_TRUE(counts) << counts.error().chain();
  const auto rows = gateway_conversations(file_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].id, rows[1].id);
  for (const auto& row : rows) {
    EXPECT_TRUE(row.id.starts_with("import:gemini:chat-")) << row.id;
    EXPECT_EQ(row.id.size(), std::string("import:gemini:chat-").size() + 16) << row.id;
  }
  EXPECT_EQ(gateway_messages(file_).size(), 2u);

  // The same chat saved again after it grew lands on the same row.
  auto grown = a;
  grown.messages.push_back({"assistant", "Lisbon", ""});
  ASSERT_TRUE(import_conversations(file_, "gemini", {grown}));
  EXPECT_EQ(gateway_conversations(file_).size(), 2u);
  // Two messages of the grown trip plus one of the recipe. Had the longer chat been given a new
  // id, there would be three conversations and four messages.
  EXPECT_EQ(gateway_messages(file_).size(), 3u);
}

TEST(ConversationId, OwnIdOrADigestOfSourceTitleAndFirstMessage) {
  const auto base = chat("", "Trip", {{"user", "hi", ""}});
  auto grown = base;
  grown.messages.push_back({"assistant", "hello", "2024-01-01 00:00:00"});
  auto other_title = base;
  other_title.title = "Trip 2";
  auto other_first = base;
  other_first.messages[0].text = "hey";
  auto other_role = base;
  other_role.messages[0].role = "assistant";
  // The parts are kept apart: moving text between title and message changes the id.
  const auto shifted_a = chat("", "ab", {{"user", "c", ""}});
  const auto shifted_b = chat("", "a", {{"user", "bc", ""}});

  // An own id is enough even without messages; the digest is needed only when the id is blank.
  EXPECT_EQ(conversation_id("gemini", chat("  c1 ", "T", {})), "c1");
  const std::string id = conversation_id("gemini", base);
  EXPECT_TRUE(id.starts_with("chat-"));
  // "chat-" is 5 characters and the digest part 16, which makes 21.
  EXPECT_EQ(id.size(), 21u);
  // An id of spaces only is blank after trimming, so it gives the same digest as an empty one.
  EXPECT_EQ(conversation_id("gemini", chat("   ", "Trip", {{"user", "hi", ""}})), id);
  EXPECT_EQ(conversation_id("gemini", grown), id);
  // From here on one input changes at a time (source, title, first text, first role), so a failure
  // points at the part that dropped out of the digest.
  EXPECT_NE(conversation_id("grok", base), id);
  EXPECT_NE(conversation_id("gemini", other_title), id);
  EXPECT_NE(conversation_id("gemini", other_first), id);
  EXPECT_NE(conversation_id("gemini", other_role), id);
  EXPECT_NE(conversation_id("gemini", shifted_a), conversation_id("gemini", shifted_b));
}

TEST(ImportStoreRefusals, EachMissingPieceIsNamedAndNothingIsWritten) {
  // Starts with the quote that closes the object's name, so each full-text case below supplies
  // only the words up to and including that name.
  const std::string fts_tail =
      "' — imported conversations would be unsearchable. Start the gateway once so "
      "initGatewaySchema() creates the gateway_messages_fts index + triggers, then re-import";
  // `what` labels a failure and also decides below whether the row count can be asked; `message`
  // must match the whole error text.
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> damage;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no conversations table",
       [](const fs::path& f) { orv::testing::drop_gateway_object(f, "table", "gateway_conversations"); },
       "gateway.db has no gateway_conversations table — start the gateway once so "
       "initGatewaySchema() runs, then re-import"},
      {"no source column",
       [](const fs::path& f) { gateway_exec(f, "ALTER TABLE gateway_conversations DROP COLUMN source"); },
       "gateway.db gateway_conversations.source column missing — the gateway hasn't run its "
       "migrations; start it once and re-import"},
      {"no created_at column",
       [](const fs::path& f) { gateway_exec(f, "ALTER TABLE gateway_messages DROP COLUMN created_at"); },
       "gateway.db gateway_messages.created_at column missing — the gateway hasn't run its "
       "migrations; start it once and re-import"},
      {"no full-text table",
       [](const fs::path& f) {
         // Table and triggers are all gone here, yet the expected error names the table, so the
         // table has to be checked before its triggers.
         gateway_exec(f,
                      "DROP TRIGGER gateway_messages_fts_ai; DROP TRIGGER gateway_messages_fts_ad; "
                      "DROP TABLE gateway_messages_fts");
       },
       "gateway.db is missing the FTS table 'gateway_messages_fts" + fts_tail},
      {"no insert trigger",
       [](const fs::path& f) { orv::testing::drop_gateway_object(f, "trigger", "gateway_messages_fts_ai"); },
       "gateway.db is missing the FTS trigger 'gateway_messages_fts_ai" + fts_tail},
      {"no delete trigger",
       [](const fs::path& f) { orv::testing::drop_gateway_object(f, "trigger", "gateway_messages_fts_ad"); },
       "gateway.db is missing the FTS trigger 'gateway_messages_fts_ad" + fts_tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps the damage of one from reaching the next.
    TempDir dir;
    const fs::path file = orv::testing::gateway_db_under(dir.path());
    orv::testing::create_gateway_db(file);
    c.damage(file);
    // Taken after the damage, so the comparison below also shows that a refused import does not
    // put the missing piece back.
    const auto before = gateway_catalogue(file);
    auto r = import_conversations(file, "claude", {chat("c1", "T", {{"user", "hi", ""}})});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(gateway_catalogue(file), before);
    // Without the conversations table the count query itself would fail, so that case rests on the
    // catalogue comparison alone.
    if (c.what != "no conversations table") {
      auto conn = orv::testing::open_gateway(file);
      EXPECT_EQ(conn.query_int("SELECT count(*) FROM gateway_conversations"), 0);
    }
  }

  // The fixture's own form without the index gives the table's refusal.
  TempDir dir;
  const fs::path file = orv::testing::gateway_db_under(dir.path());
  orv::testing::create_gateway_db_without_fts(file);
  auto r = import_conversations(file, "claude", {chat("c1", "T", {{"user", "hi", ""}})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "gateway.db is missing the FTS table 'gateway_messages_fts" + fts_tail);
}

TEST(ImportStoreRefusals, AMissingFileIsNamedAndNotCreated) {
  TempDir dir;
  // The folder exists and only the file is missing, so an open that creates files would succeed
  // here and be caught by the last check.
  const fs::path file = dir.path() / "gateway.db";
  auto r = import_conversations(file, "claude", {chat("c1", "T", {{"user", "hi", ""}})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "gateway.db not found at " + file.string() +
                " — start the gateway once (./start-orv.sh) so its schema is created, then "
                "re-run the import");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ImportStore, AFailureMidWriteRollsEverythingBack) {
  ASSERT_TRUE(import_conversations(file_, "claude", {chat("c1", "Kept", {{"user", "earlier", ""}})}));
  const auto rows_before = gateway_conversations(file_);
  const auto messages_before = gateway_messages(file_);
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open. The rows
  // written before it therefore disappear only if the import itself rolls back.
  gateway_exec(file_,
               "CREATE TRIGGER refuse_boom BEFORE INSERT ON gateway_messages "
               "WHEN new.content = 'boom' BEGIN SELECT RAISE(ABORT, 'boom refused'); END;");

  // c1 is deleted and rewritten, c0 is whole, then c2's second message fails.
  auto r = import_conversations(
      file_, "claude",
      {chat("c0", "New", {{"user", "fresh", ""}}),
       chat("c1", "Replaced", {{"user", "replacement", ""}}),
       chat("c2", "Fails", {{"user", "fine", ""}, {"assistant", "boom", ""}})});
  ASSERT_FALSE(r);
  // The context gives the conversation's id without the "import:claude:" prefix, followed by the
  // text raised in the trigger.
  EXPECT_EQ(r.error().chain(), "import conversation 'c2' into gateway.db: boom refused");
  EXPECT_EQ(gateway_conversations(file_).size(), rows_before.size());
  EXPECT_EQ(gateway_conversations(file_)[0].title, "Kept");
  const auto messages = gateway_messages(file_);
  ASSERT_EQ(messages.size(), messages_before.size());
  EXPECT_EQ(messages[0].content, "earlier");
  EXPECT_EQ(gateway_fts_rowids(file_, "earlier"), std::vector<std::int64_t>{messages[0].id});
  // One word from each conversation of the failed batch, so a leftover index entry of any of the
  // three would show.
  EXPECT_TRUE(gateway_fts_rowids(file_, "fresh OR replacement OR fine").empty());

  // The connection let go of its transaction: another writer gets the lock at once.
  auto other = orv::testing::open_gateway(file_);
  // With no waiting time, a lock still held would make the next statement fail at once instead of
  // being waited out.
  other.set_busy_timeout(0);
  EXPECT_TRUE(other.execute_batch("BEGIN IMMEDIATE; ROLLBACK;"));
}

TEST_F(ImportStore, WaitsForTheConsolesWriteLock) {
  auto holder = orv::testing::open_gateway(file_);
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));
  // Lets go after 300 ms, well inside the import's 5 second wait. The main thread leaves `holder`
  // alone until the join.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)holder.execute_batch("COMMIT");
  });
  auto r = import_conversations(file_, "claude", {chat("c1", "T", {{"user", "hi", ""}})});
  // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  release.join();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(gateway_conversations(file_).size(), 1u);
}

}  // namespace
}  // namespace orv::gateway_store
