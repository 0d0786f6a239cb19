// `orv-core board context` through the built binary on a real board.db: the
// ten text lines, the JSON record with its nested pieces, the refusal of an
// unknown id, memory recalled from the real daemon and the warning line once
// it is stopped, and a memory.db that will not open.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "support/board_project.h"
#include "support/daemon_harness.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Returns member names in document order. This relies on ordered_json, which keeps the order of
// the text; the plain json type would sort them and hide a change in order.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The first task sets just an id, title and status, so its lines show the defaults, such as
// priority 50. The second sets every column that has a line of its own and must show none of those
// defaults.
TEST(BoardContext, TenLinesWithTheModel) {
  BoardProject p;
  p.exec("INSERT INTO tasks (id, title, status) VALUES ('t_00000001', 'Plain', 'ready');"
         "INSERT INTO tasks (id, title, status, assignee, priority, workspace, model_override) VALUES "
         "('t_00000002', 'Own model', 'todo', 'alice', 80, 'worktree', 'claude-opus-4-1');");
  // The whole output is compared, so the column alignment and the line order count as well as the
  // values.
  struct Case {
    const char* id;
    std::string out;
  } cases[] = {
      {"t_00000001",
       "worker_context for t_00000001 (Plain)\n"
       "  assignee   = -\n"
       "  priority   = 50\n"
       "  workspace  = scratch\n"
       "  model      = claude-sonnet-4-6\n"
       "  prior_attempts   = 0 row(s)\n"
       "  parent_handoffs  = 0 row(s)\n"
       "  role_history     = 0 row(s)\n"
       "  comments         = 0 row(s)\n"
       "  memory chunks    = 0 row(s)  ← §3.1 injection\n"},
      {"t_00000002",
       "worker_context for t_00000002 (Own model)\n"
       "  assignee   = alice\n"
       "  priority   = 80\n"
       "  workspace  = worktree\n"
       "  model      = claude-opus-4-1\n"
       "  prior_attempts   = 0 row(s)\n"
       "  parent_handoffs  = 0 row(s)\n"
       "  role_history     = 0 row(s)\n"
       "  comments         = 0 row(s)\n"
       "  memory chunks    = 0 row(s)  ← §3.1 injection\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = p.board({"context", c.id});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "") << "no memory.db is silent";
  }

  const RunResult missing = p.board({"context", "t_nope"});
  // An unknown id is an error with exit code 1, its message on stderr and nothing on stdout that a
  // caller could take for a record.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Error: task 't_nope' not found"), std::string::npos) << missing.err;
}

// Three tasks, each reaching the record by a different path: Parent through the link, Earlier
// through the shared assignee, and Child through its own crashed run and comment.
TEST(BoardContext, JsonRecord) {
  BoardProject p;
  // Parent has no assignee, which keeps it out of alice's role history, and Earlier has no link,
  // which keeps it out of the handoffs. Each list below must therefore hold exactly one entry.
  p.exec("INSERT INTO tasks (id, title, status, assignee, skills_json) VALUES "
         "('t_0000000c', 'Child', 'todo', 'alice', '[\"review\"]'),"
         "('t_0000000a', 'Parent', 'done', NULL, NULL),"
         "('t_0000000b', 'Earlier', 'done', 'alice', NULL);"
         "INSERT INTO task_links (parent_id, child_id) VALUES ('t_0000000a', 't_0000000c');"
         "INSERT INTO task_runs (id, task_id, attempt_no, outcome, summary, metadata_json, ended_at) VALUES "
         "('r_0000000a', 't_0000000a', 1, 'completed', 'handed over', '{\"files\":[\"a.c\"]}', "
         "'2025-02-03 04:05:06'),"
         "('r_0000000b', 't_0000000b', 1, 'completed', 'earlier work', NULL, '2025-02-01 00:00:00'),"
         "('r_0000000c', 't_0000000c', 1, 'crashed', NULL, NULL, '2025-02-04 00:00:00');"
         "UPDATE task_runs SET error = 'worker died' WHERE id = 'r_0000000c';"
         "INSERT INTO task_comments (task_id, body, author_label, created_at) VALUES "
         "('t_0000000c', 'please hurry', NULL, '2025-02-05 06:07:08');");
  const RunResult r = p.board({"context", "t_0000000c", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  const Json doc = Json::parse(r.out);
  // The member order is checked first; the pieces are then compared one by one as compact dumps,
  // where member order counts too.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"task", "prior_attempts", "parent_handoffs", "role_history",
                                                  "comments", "memory", "workspace_path", "model", "guidance"}));
  // The skills are stored as JSON text and come out as a real array. Empty columns stay in the
  // record as null and are not left out.
  EXPECT_EQ(doc["task"].dump(),
            R"({"id":"t_0000000c","title":"Child","body":null,"assignee":"alice","priority":50,)"
            R"("workspace":"scratch","current_step_key":null,"skills_loaded":["review"]})");
  // Stored times have a space between date and time and no zone. In the record the space becomes a
  // T and +00:00 is added, marking them as UTC.
  EXPECT_EQ(doc["prior_attempts"].dump(),
            R"([{"attempt_no":1,"outcome":"crashed","summary":null,"error":"worker died",)"
            R"("ended_at":"2025-02-04T00:00:00+00:00"}])");
  // The handoff metadata is nested as an object, not passed on as an escaped string.
  EXPECT_EQ(doc["parent_handoffs"].dump(),
            R"([{"task_id":"t_0000000a","title":"Parent","summary":"handed over","metadata":{"files":["a.c"]}}])");
  EXPECT_EQ(doc["role_history"].dump(),
            R"([{"task_id":"t_0000000b","title":"Earlier","summary":"earlier work",)"
            R"("completed_at":"2025-02-01T00:00:00+00:00"}])");
  // The comment was stored without an author label, and the record fills in "unknown" where other
  // missing values stay null.
  EXPECT_EQ(doc["comments"].dump(),
            R"([{"author_label":"unknown","body":"please hurry","created_at":"2025-02-05T06:07:08+00:00"}])");
  // With no memory.db the member is still there, as an empty array, so a reader need not test for
  // its absence.
  EXPECT_EQ(doc["memory"], Json::array());
  EXPECT_EQ(doc["workspace_path"], "scratch");
  EXPECT_EQ(doc["model"], "claude-sonnet-4-6");
  EXPECT_EQ(doc["guidance"], "(inspection — guidance omitted)");
  // Pretty-printed with two spaces.
  EXPECT_TRUE(r.out.starts_with("{\n  \"task\": {\n    \"id\": \"t_0000000c\",\n")) << r.out;
}

// The same task is asked about twice, with the daemon up and after it has stopped, so the
// difference in output comes from the daemon alone.
TEST(BoardContext, MemoryFromTheDaemonAndWithoutIt) {
  BoardProject p;
  {
    // The inner block closes this connection before the daemon starts on the same file. The first
    // star unwraps the result and the second reaches the database.
    auto mem = db::Database::new_memory((p.dir() / "memory.db").string());
    ASSERT_TRUE(mem) << mem.error().chain();
    exec(**mem, kTeaChunksSql);
  }
  p.exec("INSERT INTO tasks (id, title, body, status) VALUES ('t_000000ee', 'tea', 'genmaicha oolong', 'ready')");

  DaemonProcess daemon(p.dir(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
  // Without this wait the first context call could run before the socket answers and take the
  // warning path instead.
  ASSERT_TRUE(daemon.wait_answering(p.dir() / ".orv/daemon.sock")) << daemon.stderr_text();

  const RunResult json = p.board({"context", "t_000000ee", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json doc = Json::parse(json.out);
  // This has to stop the test when the list is empty, because the loop below would then pass
  // without checking anything.
  ASSERT_FALSE(doc["memory"].empty()) << json.out << json.err;
  // Recall adds at most eight chunks to a record.
  EXPECT_LE(doc["memory"].size(), 8u);
  for (const auto& chunk : doc["memory"]) {
    EXPECT_EQ(keys(chunk), (std::vector<std::string>{"chunk_id", "path", "text", "score", "raw_vector_sim",
                                                      "chunk_tag", "chunk_scope", "principal_id", "created_at"}));
    EXPECT_EQ(chunk["path"], "MEMORY.md");
    EXPECT_NE(chunk["text"].get<std::string>().find("tea"), std::string::npos) << chunk;
  }
  const RunResult text = p.board({"context", "t_000000ee"});
  ASSERT_EQ(text.code, 0) << text.err;
  // The match begins after the row count and stops before the score, since both depend on what was
  // recalled. It still fixes the blank line, the heading and the rank format.
  EXPECT_NE(text.out.find("row(s)  ← §3.1 injection\n\n  Top memory chunks (ranked):\n    [ 1] score="),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n         path: MEMORY.md\n         text: "), std::string::npos) << text.out;

  daemon.signal(SIGTERM);
  // The daemon must really be gone before the next call, or it might still answer and no warning
  // would appear.
  ASSERT_TRUE(daemon.wait_exit(30s).has_value());
  const RunResult stopped = p.board({"context", "t_000000ee"});
  // Losing the daemon costs the memory section and nothing else: the command exits with 0, counts
  // zero rows and leaves out the heading.
  ASSERT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("  memory chunks    = 0 row(s)  ← §3.1 injection\n"), std::string::npos);
  EXPECT_EQ(stopped.out.find("Top memory chunks"), std::string::npos);
  // The reason inside the parentheses is left open, because its wording depends on how the
  // connection failed.
  EXPECT_TRUE(stopped.err.starts_with("[board.context] daemon mem-search unavailable (")) << stopped.err;
  EXPECT_TRUE(stopped.err.ends_with("); skipping memory injection for t_000000ee\n")) << stopped.err;
}

TEST(BoardContext, MemoryFileThatWillNotOpenWarnsAndGoesOn) {
  BoardProject p;
  // A directory stands where the file should be. SQLite cannot open it whoever runs the test,
  // whereas removed permissions would not stop root.
  std::filesystem::create_directory(p.dir() / "memory.db");
  p.exec("INSERT INTO tasks (id, title, status) VALUES ('t_000000dd', 'Plain', 'ready')");
  const RunResult r = p.board({"context", "t_000000dd"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("[board.context] could not open memory.db for recall: ")) << r.err;
  // One newline means one warning line, so the failed open is not reported a second time by the
  // recall step.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.out.find("  memory chunks    = 0 row(s)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orv::testing
