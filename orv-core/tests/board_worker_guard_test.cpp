// A board worker process through the built orv-core: with ORV_BOARD_TASK set
// its writes pass only as heartbeat, comment, complete, block and run-spend
// on its own task with a write token minted against the project's
// orv-core.db, complete/block/run-spend only while the token's run is the
// task's current one; everything else is refused with exit 1, and reads
// stay open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_jwt/write_token.h"
#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "support/board_project.h"

namespace orv::testing {
namespace {

using Args = std::vector<std::string>;

// Start of each refusal; the cases below hold only what follows it.
constexpr char kRefused[] = "Error: board ";

// Plays both sides: the test process mints tokens against orv-core.db, and the built binary,
// started with a worker's environment, checks them.
class BoardWorkerGuard : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
  // half-built project.
  void SetUp() override {
    auto core = db::Database::new_((p.dir() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    core_ = *core;
    // This process seals with one credential key for its whole life; the
    // worker process reads the key file of the project.
    auto key = credential_crypto::install_key(project::Root{p.dir()});
    ASSERT_TRUE(key);
    const auto key_file = credential_crypto::key_file_path(p.dir());
    // If `install_key` has left no file in this project, the key is written here by hand. Without
    // it the worker could not open what this process has sealed, and every token would be refused.
    if (!std::filesystem::exists(key_file)) {
      std::filesystem::create_directories(key_file.parent_path());
      std::ofstream out(key_file);
      static constexpr char kHex[] = "0123456789abcdef";
      // Two lowercase hex digits for each byte, the high half first: 0x3f becomes "3f".
      for (const std::uint8_t b : *key) out << kHex[b >> 4] << kHex[b & 15];
      out << "\n";
      // Closing flushes the key to disk before a worker process is started that has to read it.
      out.close();
      std::filesystem::permissions(
          key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // t_w runs r_1 (an earlier attempt r_0 has ended); t_o is another
    // worker's task.
    p.exec(
        "INSERT INTO tasks (id, title, status, claim_lock) VALUES ('t_w', 'Mine', 'running', "
        "'lock'),"
        " ('t_o', 'Other', 'running', 'lock')");
    p.exec(
        "INSERT INTO task_runs (id, task_id, attempt_no, ended_at) VALUES "
        "('r_0', 't_w', 1, '2026-01-01 00:00:00')");
    p.exec(
        "INSERT INTO task_runs (id, task_id, attempt_no) VALUES ('r_1', 't_w', 2), ('r_o', 't_o', "
        "1)");
    // Being the current run is a property of the task row, and it is what the checks for complete
    // and block compare the token's run with.
    p.exec("UPDATE tasks SET current_run_id = 'r_1' WHERE id = 't_w'");
    p.exec("UPDATE tasks SET current_run_id = 'r_o' WHERE id = 't_o'");
  }

  // Mints a token for any task and run, including pairs the worker should not hold. A lifetime of
  // 0 gives one that has expired by the time it is used. If minting fails, the failure is recorded
  // and an empty token returned.
  std::string mint(const std::string& task, const std::string& run, std::uint64_t lifetime = 1200) {
    auto token =
        orv::board::jwt::mint_write_token(*core_, task, run, "principal:assistant", lifetime);
    EXPECT_TRUE(token) << token.error().chain();
    return token ? *token : std::string();
  }

  // The process is always the worker of t_w, whatever task the arguments name. Passing `nullopt`
  // as the token leaves ORV_BOARD_WRITE_TOKEN unset.
  RunResult as_worker(Args args, const std::optional<std::string>& token) {
    RunOptions options;
    options.env.emplace_back("ORV_BOARD_TASK", "t_w");
    options.env.emplace_back("ORV_BOARD_WRITE_TOKEN", token);
    return p.board(std::move(args), options);
  }

  std::string events() { return p.one("SELECT COUNT(*) FROM task_events"); }

  BoardProject p;
  // Members are destroyed in reverse order, so the database handle is released before the project
  // it was opened in.
  db::DatabasePtr core_;
};

TEST_F(BoardWorkerGuard, ItsOwnVerbsPassWithItsTokenAndReadsNeedNone) {
  const std::string token = mint("t_w", "r_1");
  // One of the reads is of another worker's task: reading is limited neither by task nor by token.
  for (const Args& read : {Args{"show", "t_o"}, Args{"list"}, Args{"runs", "t_w"}}) {
    const RunResult r = as_worker(read, std::nullopt);
    EXPECT_EQ(r.code, 0) << read[0] << ": " << r.err;
  }
  // `run-spend` names a run, not a task, so it is held against the run in the token. The verbs
  // complete and block are not among these, because they would end the run the others need.
  for (const Args& write :
       {Args{"heartbeat", "t_w", "--note", "halfway"}, Args{"comment", "t_w", "progress"},
        Args{"run-spend", "r_1", "--tokens", "5", "--usd", "0.25"}}) {
    const RunResult r = as_worker(write, token);
    EXPECT_EQ(r.code, 0) << write[0] << ": " << r.err;
  }
  EXPECT_EQ(p.one("SELECT last_heartbeat_at IS NOT NULL FROM tasks WHERE id = 't_w'"), "1");
  EXPECT_EQ(p.one("SELECT tokens_used FROM task_runs WHERE id = 'r_1'"), "5");
  EXPECT_EQ(p.one("SELECT COUNT(*) FROM task_comments WHERE task_id = 't_w' AND body = 'progress'"),
            "1");
}

TEST_F(BoardWorkerGuard, OtherWritesAndBadTokensAreRefused) {
  const std::string token = mint("t_w", "r_1");
  // Cuts out the middle of the three parts separated by dots. In "aaa.bbbb.cc" the dots are at 3
  // and 8, so this takes 8 - 3 - 1 = 4 characters from position 4, "bbbb".
  const std::string payload =
      token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  std::string tampered = token;
  // Changes the third character of the payload, choosing a letter that is sure to differ from the
  // present one. The signature was made over the old payload and no longer fits.
  tampered[token.find('.') + 3] = tampered[token.find('.') + 3] == 'A' ? 'B' : 'A';
  struct Case {
    Args args;
    std::optional<std::string> token;
    std::string error;
  };
  // Each case breaks one condition, and its text tells which check refused it. For example,
  // archive fails on t_w even with a valid token, because the verb is not allowed at all. A token
  // for r_0 names the right task but an attempt that is over.
  const std::vector<Case> cases = {
      {{"create", "Sneaky"},
       token,
       "create refused for a board worker: its only writing verbs are heartbeat, comment, "
       "complete, block and "
       "run-spend, for its own task (ORV_BOARD_TASK=t_w)"},
      {{"archive", "t_w"}, token, "archive refused for a board worker: its only writing verbs are"},
      {{"heartbeat", "t_o"},
       token,
       "heartbeat refused for a board worker: task t_o is not its task t_w"},
      {{"complete", "t_w"},
       mint("t_o", "r_o"),
       "complete refused for a board worker: the write token is for task t_o, not t_w"},
      {{"complete", "t_w"},
       mint("t_w", "r_0"),
       "complete refused for a board worker: the write token's run r_0 is not the task's current "
       "run"},
      {{"block", "t_w", "stuck"},
       mint("t_w", "r_0"),
       "block refused for a board worker: the write token's run r_0 is not the task's current run"},
      {{"run-spend", "r_o", "--tokens", "9"},
       token,
       "run-spend refused for a board worker: run r_o is not the write token's run r_1"},
      {{"heartbeat", "t_w"},
       mint("t_w", "r_1", 0),
       "heartbeat refused for a board worker: write token has expired"},
      {{"heartbeat", "t_w"},
       tampered,
       "heartbeat refused for a board worker: write token signature does not verify"},
      {{"heartbeat", "t_w"},
       "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".",
       "heartbeat refused for a board worker: write token algorithm is not HS256"},
      {{"comment", "t_w", "hi"},
       std::nullopt,
       "comment refused for a board worker: ORV_BOARD_WRITE_TOKEN is not set"},
  };
  // Taken after the list above has minted its tokens, so only the refused commands lie between the
  // two counts.
  const std::string before = events();
  for (const Case& c : cases) {
    const RunResult r = as_worker(c.args, c.token);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_NE(r.err.find(kRefused + c.error), std::string::npos) << c.args[0] << ": " << r.err;
  }
  // The refusals must leave no trace: no event, no new task, the same status and current run, and
  // no tokens booked on the other worker's run.
  EXPECT_EQ(events(), before);
  EXPECT_EQ(p.one("SELECT COUNT(*) FROM tasks"), "2");
  EXPECT_EQ(p.one("SELECT status || ' ' || current_run_id FROM tasks WHERE id = 't_w'"),
            "running r_1");
  EXPECT_EQ(p.one("SELECT tokens_used FROM task_runs WHERE id = 'r_o'"), "0");
}

TEST_F(BoardWorkerGuard, ASecondCompleteWithTheSameTokenIsRefused) {
  const std::string token = mint("t_w", "r_1");
  // Completing the task ends r_1 as its current run. The token has not expired, but from here on
  // it no longer permits a second complete.
  const RunResult first = as_worker({"complete", "t_w", "--summary", "did it"}, token);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(p.one("SELECT status FROM tasks WHERE id = 't_w'"), "done");

  const RunResult again = as_worker({"complete", "t_w", "--summary", "did it twice"}, token);
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(
      again.err.find(
          "Error: board complete refused for a board worker: the write token's run r_1 is not "
          "the task's current run"),
      std::string::npos)
      << again.err;
  EXPECT_EQ(p.one("SELECT COUNT(*) FROM task_events WHERE task_id = 't_w' AND kind = 'completed'"),
            "1");
  // Still only r_0 and r_1: the refused complete did not add an attempt.
  EXPECT_EQ(p.one("SELECT COUNT(*) FROM task_runs WHERE task_id = 't_w'"), "2");
  // Its run over, the worker can still leave a note.
  EXPECT_EQ(as_worker({"comment", "t_w", "wrapping up"}, token).code, 0);
}

// Uses a bare project instead of the fixture, whose SetUp would create the very database and key
// that have to be absent here.
TEST(BoardWorkerGuardKey, WithoutTheKeyWritesAreRefusedAndReadsPass) {
  BoardProject p;
  p.exec("INSERT INTO tasks (id, title, status) VALUES ('t_w', 'Mine', 'running')");
  RunOptions options;
  options.env.emplace_back("ORV_BOARD_TASK", "t_w");
  // A token is set so that the refusal has to be about the absent key and not about an unset
  // variable.
  options.env.emplace_back("ORV_BOARD_WRITE_TOKEN",
                           "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.e30.AAAA");
  const std::string refusal =
      "Error: board heartbeat refused for a board worker: no write token key in orv-core.db to "
      "check "
      "ORV_BOARD_WRITE_TOKEN against";

  // No orv-core.db at all, then one without the key row.
  RunResult none = p.board({"heartbeat", "t_w"}, options);
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find(refusal), std::string::npos) << none.err;
  // The refused write must not create the database while looking for the key.
  EXPECT_FALSE(std::filesystem::exists(p.dir() / "orv-core.db"));
  // Creates the database without minting anything, so no key row is written; the handle is not
  // kept.
  ASSERT_TRUE(db::Database::new_((p.dir() / "orv-core.db").string()));
  RunResult no_row = p.board({"heartbeat", "t_w"}, options);
  EXPECT_EQ(no_row.code, 1);
  EXPECT_NE(no_row.err.find(refusal), std::string::npos) << no_row.err;
  // Nor may the check write a new key file when it finds none.
  EXPECT_FALSE(std::filesystem::exists(credential_crypto::key_file_path(p.dir())));

  EXPECT_EQ(p.board({"show", "t_w"}, options).code, 0);
  // After both refused heartbeats the task still has no heartbeat time.
  EXPECT_EQ(p.one("SELECT last_heartbeat_at IS NULL FROM tasks WHERE id = 't_w'"), "1");
}

}  // namespace
}  // namespace orv::testing
