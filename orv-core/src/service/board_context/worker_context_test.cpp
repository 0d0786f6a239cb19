// The worker context over a real board.db: limits and order of every list,
// the parent hand-off rules, clipping, the memory recall through a given
// search, and the JSON and text forms.
#include "board_context/worker_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "memory/search_result.h"
#include "support/board_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::board::context {
namespace {

using Strings = std::vector<std::string>;
using Hits = std::vector<memory::SearchResult>;

// Checks clipping, building and rendering of the worker context against a real board store. The
// first fixture inserts rows with plain SQL and builds contexts from them; the one derived from it
// adds a memory handle and a scripted search that records its request. The daemon search is tested
// separately over a real socket with a listener that gives fixed replies. The form tests at the
// end need no store, since they fill in a record by hand.
TEST(ClipText, KeepsShortTextsAndCutsAtACharacterBoundary) {
  // Each case gives the input, the byte limit and the expected text. In the last one two
  // three-byte characters meet a limit of 5: byte 5 lies inside the second character, so the cut
  // moves back to 3 and one character remains.
  struct Case {
    std::string text;
    std::size_t max;
    std::string clipped;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc… (truncated)"},
      {"", 0, ""},
      {"ab\xC3\xA9z", 3, "ab… (truncated)"},      // byte 3 is inside é
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9… (truncated)"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC… (truncated)"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.max), c.clipped) << c.text << " / " << c.max;

  const std::string title(9000, 't');
  EXPECT_EQ(clip_text(title, 8192), std::string(8192, 't') + "… (truncated)");
}

// Helpers that write rows straight into the board's tables. They paste their arguments into SQL
// unescaped, so test values must not contain a single quote unless they are meant as SQL.
class WorkerContextBuild : public ::testing::Test {
 protected:
  // Both extra arguments begin with a comma and must name as many columns as values, as in ",
  // assignee" with ", 'alice'". The title is derived from the id, so t_a is called "title t_a".
  void task(const std::string& id, const std::string& status, const std::string& extra_cols = "",
            const std::string& extra_vals = "") {
    board_.exec("INSERT INTO tasks (id, title, status" + extra_cols + ") VALUES ('" + id + "', 'title " + id +
                "', '" + status + "'" + extra_vals + ");");
  }
  // Outcome and summary are SQL expressions, so a text brings its own quotes and NULL can be given
  // bare. The row id joins task and attempt, for example r_p02_3, which keeps it distinct for each
  // attempt.
  void run(const std::string& task, int attempt, const std::string& outcome_sql, const std::string& summary_sql,
           const std::string& more_cols = "", const std::string& more_vals = "") {
    board_.exec("INSERT INTO task_runs (id, task_id, attempt_no, outcome, summary" + more_cols + ") VALUES ('r_" +
                task + "_" + std::to_string(attempt) + "', '" + task + "', " + std::to_string(attempt) + ", " +
                outcome_sql + ", " + summary_sql + more_vals + ");");
  }
  void link(const std::string& parent, const std::string& child) {
    board_.exec("INSERT INTO task_links (parent_id, child_id) VALUES ('" + parent + "', '" + child + "');");
  }
  // A missing task is recorded as a failure and an empty Task returned, so the test goes on
  // without reading through an empty result.
  Task get(const std::string& id) {
    auto t = board_.db().get_task(id);
    EXPECT_TRUE(t && *t) << id;
    return t && *t ? **t : Task{};
  }
  // Without a search the overload that uses the daemon is called. That asks nobody as long as
  // memory is null too, which is the case for tests that pass just an id.
  WorkerContext build(const std::string& id, const db::Database* memory = nullptr,
                      const MemorySearch& search = nullptr) {
    auto ctx = search ? build_worker_context(board_.db(), get(id), "/w", "m", "g", memory, search)
                      : build_worker_context(board_.db(), get(id), "/w", "m", "g", memory);
    EXPECT_TRUE(ctx) << ctx.error().chain();
    return ctx ? *ctx : WorkerContext{};
  }

  testing::BoardStore board_;
};

TEST_F(WorkerContextBuild, TenNewestAttemptsNewestFirst) {
  task("t_a", "running");
  // Attempt 12 has no outcome, error or end time, like a run in progress; the other eleven crashed
  // at a fixed time.
  for (int i = 1; i <= 12; ++i)
    run("t_a", i, i == 12 ? "NULL" : "'crashed'", "'s" + std::to_string(i) + "'", ", error, ended_at",
        i == 12 ? ", NULL, NULL" : ", 'e', '2025-03-04 05:06:07'");
  const WorkerContext ctx = build("t_a");
  ASSERT_EQ(ctx.prior_attempts.size(), 10u);
  std::vector<std::int64_t> numbers;
  for (const auto& a : ctx.prior_attempts) numbers.push_back(a.attempt_no);
  // Twelve runs against a limit of ten: attempts 2 and 1 are the ones dropped.
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
  EXPECT_EQ(ctx.prior_attempts[0], (PriorAttempt{12, std::nullopt, "s12", std::nullopt, std::nullopt}));
  EXPECT_EQ(ctx.prior_attempts[1], (PriorAttempt{11, "crashed", "s11", "e", "2025-03-04T05:06:07+00:00"}));
}

TEST_F(WorkerContextBuild, HandoffsFromDoneParentsAmongTheFirstTen) {
  task("t_child", "todo");
  // Twelve parents in link order: p01 (missing), p02 done with completed
  // attempts 1 and 3, p03 done with only failures, p04 blocked, p05 done
  // with metadata that is not JSON, p06..p10 todo, p11 done, p12 done.
  board_.exec("PRAGMA foreign_keys = OFF;");
  for (int i = 1; i <= 12; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%02d", i);
    const std::string status = (i == 2 || i == 3 || i == 5 || i >= 11) ? "done" : i == 4 ? "blocked" : "todo";
    // p01 gets a link but no task row, which is possible only while foreign keys are off. It still
    // takes up one of the ten places looked at.
    if (i != 1) task(id, status);
    link(id, "t_child");
  }
  board_.exec("PRAGMA foreign_keys = ON;");
  run("p02", 1, "'completed'", "'first'", ", metadata_json", ", '{\"n\":1}'");
  run("p02", 2, "'crashed'", "'broke'");
  // Attempt 3 must win over the completed attempt 1. Its metadata has z before a, so sorting the
  // members would show in the output.
  run("p02", 3, "'completed'", "'third'", ", metadata_json", ", '{\"z\":[1,2],\"a\":null}'");
  run("p03", 1, "'crashed'", "'c'", ", metadata_json", ", '{\"x\":1}'");
  run("p03", 2, "'timed_out'", "NULL");
  run("p04", 1, "'completed'", "'blocked parent'");
  run("p05", 1, "'completed'", "'five'", ", metadata_json", ", 'not json'");
  run("p11", 1, "'completed'", "'eleven'");

  const WorkerContext ctx = build("t_child");
  // Only p02, p03 and p05 are done among the first ten; p11 and p12 are done too but lie beyond
  // the limit.
  ASSERT_EQ(ctx.parent_handoffs.size(), 3u);
  EXPECT_EQ(ctx.parent_handoffs[0], (ParentHandoff{"p02", "title p02", "third", R"({"z":[1,2],"a":null})"}));
  // Metadata of a failed run is not handed over, even though it is valid JSON.
  EXPECT_EQ(ctx.parent_handoffs[1], (ParentHandoff{"p03", "title p03", std::nullopt, std::nullopt}));
  EXPECT_EQ(ctx.parent_handoffs[2], (ParentHandoff{"p05", "title p05", "five", std::nullopt}));
  // Embedded as a value, members in their stored order.
  EXPECT_EQ(to_json(ctx.parent_handoffs[0]).dump(),
            R"({"task_id":"p02","title":"title p02","summary":"third","metadata":{"z":[1,2],"a":null}})");
}

TEST_F(WorkerContextBuild, RoleHistoryCommentsAndTaskBlock) {
  // 9000 bytes is over the 8192-byte limit of the body, so the task block must show it clipped.
  const std::string long_body(9000, 'b');
  task("t_me", "running", ", assignee, body, priority, workspace, current_step_key, skills_json",
       ", 'alice', '" + long_body + "', 70, 'dir:/x', 'build', '[\"a\",\"b\"]'");
  // Of the three completed runs only the one of t_old counts: t_bob has another assignee, and t_me
  // is the task being built.
  task("t_old", "done", ", assignee", ", 'alice'");
  task("t_bob", "done", ", assignee", ", 'bob'");
  run("t_old", 1, "'completed'", "'did it'", ", ended_at", ", '2025-01-02 03:04:05'");
  run("t_bob", 1, "'completed'", "'not alice'", ", ended_at", ", '2025-01-03 00:00:00'");
  run("t_me", 1, "'completed'", "'self'", ", ended_at", ", '2025-01-04 00:00:00'");
  board_.exec("INSERT INTO task_comments (task_id, body, author_principal_id, author_label, created_at) VALUES "
              "('t_me', 'one', NULL, NULL, '2025-01-01 00:00:01'), "
              "('t_me', 'two', 'principal:person:ada', NULL, '2025-01-01 00:00:02'), "
              "('t_me', 'three', 'principal:person:ada', 'cli', '2025-01-01 00:00:03');");
  // Together with the three dated comments this makes 35 rows, five more than the limit. The first
  // three places checked below show that the early comments are kept and the late ones dropped.
  for (int i = 0; i < 32; ++i) board_.exec("INSERT INTO task_comments (task_id, body) VALUES ('t_me', 'more');");

  const WorkerContext ctx = build("t_me");
  EXPECT_EQ(ctx.role_history, (std::vector<RoleHistoryEntry>{
                                  {"t_old", "title t_old", "did it", "2025-01-02T03:04:05+00:00"}}));
  ASSERT_EQ(ctx.comments.size(), 30u);
  EXPECT_EQ(ctx.comments[0], (ContextComment{"unknown", "one", "2025-01-01T00:00:01+00:00"}));
  EXPECT_EQ(ctx.comments[1].author_label, "principal:person:ada");
  EXPECT_EQ(ctx.comments[2].author_label, "cli");
  EXPECT_EQ(ctx.task, (ContextTask{"t_me", "title t_me", std::string(8192, 'b') + "… (truncated)", "alice", 70,
                                   "dir:/x", "build", {"a", "b"}}));
  EXPECT_EQ(ctx.workspace_path, "/w");
  EXPECT_EQ(ctx.model, "m");
  EXPECT_EQ(ctx.guidance, "g");
}

TEST_F(WorkerContextBuild, SkillsLoadedOnlyFromAListOfTexts) {
  // Covers an absent column, text that is not JSON, a list with one wrong item, an object, an
  // empty list and a proper list. Only the last yields a name.
  const std::pair<const char*, Strings> cases[] = {
      {"NULL", {}}, {"'not json'", {}}, {"'[\"a\", 1]'", {}}, {"'{\"a\":1}'", {}}, {"'[]'", {}},
      {"'[\"x\"]'", {"x"}},
  };
  int n = 0;
  for (const auto& [sql, want] : cases) {
    // All cases share one board, so every case needs an id of its own.
    const std::string id = "t_s" + std::to_string(n++);
    task(id, "ready", ", skills_json", ", " + std::string(sql));
    EXPECT_EQ(build(id).task.skills_loaded, want) << sql;
  }
}

TEST_F(WorkerContextBuild, NoAssigneeNoHistory) {
  task("t_x", "ready");
  task("t_y", "done");
  // A completed run exists on the board, so the empty history below comes from the missing
  // assignee and not from an empty table.
  run("t_y", 1, "'completed'", "'y'", ", ended_at", ", '2025-01-01 00:00:00'");
  const WorkerContext ctx = build("t_x");
  EXPECT_TRUE(ctx.role_history.empty());
  EXPECT_TRUE(ctx.prior_attempts.empty());
  EXPECT_TRUE(ctx.parent_handoffs.empty());
  EXPECT_TRUE(ctx.comments.empty());
  EXPECT_TRUE(ctx.memory.empty());
}

TEST_F(WorkerContextBuild, StoreErrorsEndTheBuild) {
  task("t_x", "ready");
  // Removes just the comments table: the task itself and the earlier reads still succeed, and the
  // build fails when it reaches the comments.
  board_.exec("DROP TABLE task_comments;");
  auto ctx = build_worker_context(board_.db(), get("t_x"), "", "", "", nullptr);
  ASSERT_FALSE(ctx);
  EXPECT_NE(ctx.error().chain().find("task_comments"), std::string::npos) << ctx.error().chain();
}

class WorkerContextMemory : public WorkerContextBuild {
 protected:
  // Opens the board file itself as the memory database. Any open handle will do, because the
  // builder only checks that it is not null.
  void SetUp() override {
    auto opened = db::Database::open_immutable(board_.path().string());
    ASSERT_TRUE(opened) << opened.error().chain();
    memory_ = *opened;
  }
  // What the search was last asked, and how often it has been called.
  struct Asked {
    std::string query;
    std::size_t limit = 0;
    std::optional<std::string> scope;
    int calls = 0;
  };
  // The returned search refers to `asked`, which must outlive it, but owns a copy of the answer
  // and gives it again on every call.
  MemorySearch answering(Asked& asked, Result<Hits> answer) {
    return [&asked, answer](std::string_view q, std::size_t limit, const std::optional<std::string>& scope) {
      // The old count is read before the assignment replaces the record, so calls adds up while
      // the other fields show the latest request.
      asked = {std::string(q), limit, scope, asked.calls + 1};
      return answer;
    };
  }
  db::DatabasePtr memory_;
};

TEST_F(WorkerContextMemory, RecallAsksWithTitleBodyAndPrincipalScope) {
  task("t_m", "ready", ", body, assignee_principal_id", ", 'the body', 'principal:person:ada'");
  // An empty body, unlike the one above, must add no line break to the query, and without a
  // principal there must be no scope.
  task("t_n", "ready", ", body", ", ''");
  memory::SearchResult first;
  first.chunk_id = "c1";
  first.path = "MEMORY.md";
  // 3000 bytes is over the 2048-byte limit for memory texts.
  first.text = std::string(3000, 'x');
  first.score = 0.5;
  first.raw_vector_sim = 0.25;
  first.chunk_tag = "TAG";
  first.created_at = "2025-01-01 00:00:00";
  memory::SearchResult second;
  second.chunk_id = "c2";
  second.path = "p";
  second.text = "short";
  second.score = 1;
  second.chunk_scope = "web";
  second.principal_id = "principal:person:ada";

  Asked asked;
  const WorkerContext ctx = build("t_m", memory_.get(), answering(asked, Hits{first, second}));
  EXPECT_EQ(asked.query, "title t_m\nthe body");
  EXPECT_EQ(asked.limit, 8u);
  // The stored id already starts with "principal:", and the builder puts its own prefix in front
  // regardless.
  EXPECT_EQ(asked.scope, "principal:principal:person:ada");
  ASSERT_EQ(ctx.memory.size(), 2u);
  EXPECT_EQ(ctx.memory[0], (ContextMemory{"c1", "MEMORY.md", std::string(2048, 'x') + "… (truncated)", 0.5, 0.25,
                                          "TAG", std::nullopt, std::nullopt, "2025-01-01 00:00:00"}));
  EXPECT_EQ(to_json(ctx.memory[1]).dump(),
            R"({"chunk_id":"c2","path":"p","text":"short","score":1.0,"raw_vector_sim":null,"chunk_tag":null,)"
            R"("chunk_scope":"web","principal_id":"principal:person:ada","created_at":null})");

  // The scripted search ignores the limit and returns nine hits, so the eighth being the last
  // shows that the builder applies the cap itself.
  const WorkerContext capped = build("t_n", memory_.get(), answering(asked, Hits(9, second)));
  EXPECT_EQ(capped.memory.size(), 8u);
  EXPECT_EQ(asked.query, "title t_n");
  EXPECT_EQ(asked.scope, std::nullopt);

  Asked never;
  (void)build("t_n", nullptr, answering(never, Hits{first}));
  // An empty memory list would not prove this, since a failed recall leaves one too; the call
  // count does.
  EXPECT_EQ(never.calls, 0) << "no memory handle, no recall";
}

TEST_F(WorkerContextMemory, FailedRecallLeavesMemoryEmptyWithOneLine) {
  task("t_m", "ready");
  Asked asked;
  ::testing::internal::CaptureStderr();
  // An error without the recall code must be worded as the daemon being unavailable, and the build
  // must still succeed.
  const WorkerContext ctx = build("t_m", memory_.get(), answering(asked, fail("daemon not running (sock)")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ctx.memory.empty());
  EXPECT_EQ(err,
            "[board.context] daemon mem-search unavailable (daemon not running (sock)); skipping memory "
            "injection for t_m\n");
}

// A daemon socket answering every request with `reply`, keeping the last
// request line.
struct ScriptedDaemon {
  ScriptedDaemon(const std::filesystem::path& root, std::string reply)
      : reply_(std::move(reply)), listener_(make(root)) {}
  // Runs while the constructor is still initialising members. The handler uses reply_, mutex_ and
  // request_, which are all declared before listener_ and so already exist when the first
  // connection can arrive.
  std::unique_ptr<testing::UnixListener> make(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / ".orv");
    return std::make_unique<testing::UnixListener>(root / ".orv/daemon.sock", 4, [this](int fd) {
      std::string line = testing::read_first_line(fd);
      {
        // Stored before the reply is written, so a client that has its answer can already read the
        // request back.
        std::lock_guard lock(mutex_);
        request_ = line;
      }
      // The line break ends the reply, as it ends the request.
      const std::string out = reply_ + "\n";
      (void)!::write(fd, out.data(), out.size());
      ::close(fd);
    });
  }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  std::string reply_;
  std::mutex mutex_;
  std::string request_;
  // Declared last so that it is destroyed first, before the members its handler uses.
  std::unique_ptr<testing::UnixListener> listener_;
};

TEST(DaemonMemorySearch, OneSearchRequestAndTheTwoKindsOfFailure) {
  // The cases are a readable hit, an error reply, a reply without "results", and a hit whose
  // chunk_id is a number. Only the last counts as unusable.
  struct Case {
    const char* reply;
    std::size_t hits;  // with ok
    bool unusable;     // the failure's kind otherwise
  } cases[] = {
      {R"({"ok":true,"data":{"results":[{"chunk_id":"c","path":"p","text":"t","score":0.5}]}})", 1, false},
      {R"({"ok":false,"error":"search failed: boom"})", 0, false},
      {R"({"ok":true,"data":{"hits":[]}})", 0, false},
      {R"({"ok":true,"data":{"results":[{"chunk_id":5}]}})", 0, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Points the project at the temporary folder, so the client looks for its socket where
    // ScriptedDaemon listens.
    testing::ScopedEnv project("ORV_PROJECT_PATH", dir.path().c_str());
    ScriptedDaemon daemon(dir.path(), c.reply);
    auto hits = daemon_memory_search()("tea\nbody", 8, std::string("principal:x"));
    // The payload's keys come out in alphabetical order, not in the order they were set, and the
    // line break inside the query is escaped so that the request stays on one line.
    EXPECT_EQ(daemon.request(),
              R"({"cmd":"search","payload":{"query":"tea\nbody","scope":"principal:x","top_k":8}})" "\n");
    if (c.hits) {
      ASSERT_TRUE(hits) << c.reply << ": " << hits.error().chain();
      EXPECT_EQ(hits->size(), c.hits);
      continue;
    }
    ASSERT_FALSE(hits) << c.reply;
    EXPECT_EQ(hits.error().code() == kUnusableRecallCode, c.unusable) << c.reply << ": " << hits.error().chain();
  }
  testing::TempDir none;
  // The folder exists but nothing listens in it, so the search cannot connect. That must not look
  // like an unusable answer.
  std::filesystem::create_directories(none.path() / ".orv");
  testing::ScopedEnv project("ORV_PROJECT_PATH", none.path().c_str());
  auto hits = daemon_memory_search()("q", 8, std::nullopt);
  ASSERT_FALSE(hits);
  EXPECT_NE(hits.error().code(), kUnusableRecallCode);
}

TEST_F(WorkerContextMemory, UnusableAnswerHasItsOwnLine) {
  task("t_m", "ready");
  Asked asked;
  ::testing::internal::CaptureStderr();
  const WorkerContext ctx =
      build("t_m", memory_.get(), answering(asked, fail(Error("invalid type", kUnusableRecallCode))));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[board.context] memory recall failed for t_m: invalid type\n");
  EXPECT_TRUE(ctx.memory.empty());
}

// A minimal record with no optional value set and every list empty; the form tests add just what
// they check.
WorkerContext sample() {
  WorkerContext ctx;
  ctx.task = ContextTask{"t_1", "Title", std::nullopt, std::nullopt, 50, "scratch", std::nullopt, {}};
  ctx.workspace_path = "scratch";
  ctx.model = "claude-sonnet-4-6";
  ctx.guidance = "g";
  return ctx;
}

TEST(WorkerContextForms, JsonKeysInOrderWithNulls) {
  WorkerContext ctx = sample();
  // Entries with all optional values absent show that the keys are still written, with null as
  // their value.
  ctx.prior_attempts.push_back({1, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ctx.role_history.push_back({"t_0", "old", std::nullopt, std::nullopt});
  ctx.comments.push_back({"cli", "hi", "2025-01-01T00:00:00+00:00"});
  EXPECT_EQ(to_json(ctx).dump(),
            R"({"task":{"id":"t_1","title":"Title","body":null,"assignee":null,"priority":50,"workspace":"scratch",)"
            R"("current_step_key":null,"skills_loaded":[]},)"
            R"("prior_attempts":[{"attempt_no":1,"outcome":null,"summary":null,"error":null,"ended_at":null}],)"
            R"("parent_handoffs":[],)"
            R"("role_history":[{"task_id":"t_0","title":"old","summary":null,"completed_at":null}],)"
            R"("comments":[{"author_label":"cli","body":"hi","created_at":"2025-01-01T00:00:00+00:00"}],)"
            R"("memory":[],"workspace_path":"scratch","model":"claude-sonnet-4-6","guidance":"g"})");
}

TEST(WorkerContextForms, TextLines) {
  WorkerContext ctx = sample();
  ctx.task.assignee = "alice";
  // Two default comments are enough, because the text form prints how many there are and not what
  // they say.
  ctx.comments.resize(2);
  EXPECT_EQ(text_rendering(ctx),
            "worker_context for t_1 (Title)\n"
            "  assignee   = alice\n"
            "  priority   = 50\n"
            "  workspace  = scratch\n"
            "  model      = claude-sonnet-4-6\n"
            "  prior_attempts   = 0 row(s)\n"
            "  parent_handoffs  = 0 row(s)\n"
            "  role_history     = 0 row(s)\n"
            "  comments         = 2 row(s)\n"
            "  memory chunks    = 0 row(s)  ← §3.1 injection\n");

  // 100 characters in 200 bytes: a preview measured in bytes would cut this text, one measured in
  // characters leaves it whole.
  std::string two_byte;
  for (int i = 0; i < 100; ++i) two_byte += "\xC3\xA9";
  ctx = sample();
  // The texts of 160 and 161 characters sit on either side of the preview limit, so only the
  // second gets an ellipsis. The similarity 0.9996 rounds to 1.000 at three decimals, and the
  // absent one prints as 0.000.
  ctx.memory = {
      {"c1", "a.md", std::string(160, 'a'), 0.12345, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
      {"c2", "b.md", std::string(161, 'b'), 1.0, 0.5, "T", "web", "principal:person:ada", {}},
      {"c3", "c.md", two_byte, 2.0, 0.9996, {}, {}, {}, {}},
  };
  // Brings the list to ten chunks, enough to reach a two-digit number and check the padding. The
  // builder would stop at eight, but the rendering prints whatever the record holds.
  for (int i = 0; i < 7; ++i) ctx.memory.push_back(ctx.memory[0]);
  const std::string text = text_rendering(ctx);
  EXPECT_NE(text.find("  memory chunks    = 10 row(s)  ← §3.1 injection\n"
                      "\n"
                      "  Top memory chunks (ranked):\n"
                      "    [ 1] score=0.123  raw=0.000  tag=-  scope=-  principal=-\n"
                      "         path: a.md\n"
                      "         text: " + std::string(160, 'a') + "\n"
                      "    [ 2] score=1.000  raw=0.500  tag=T  scope=web  principal=principal:person:ada\n"
                      "         path: b.md\n"
                      "         text: " + std::string(160, 'b') + "…\n"
                      "    [ 3] score=2.000  raw=1.000  tag=-  scope=-  principal=-\n"
                      "         path: c.md\n"
                      "         text: " + two_byte + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    [10] score=0.123"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::board::context
