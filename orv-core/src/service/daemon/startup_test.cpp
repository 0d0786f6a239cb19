/*
 * Checks the decisions and helpers of the daemon's start inside the test process: which project
 * folder it serves, whether memory.db needs its first sync, how settings are read, and how its
 * long-running tasks are watched. The sync tests use a real database file in a temporary folder
 * and follow it from empty through synced to emptied or interrupted. Much of the outcome is
 * visible only on stderr or in environment variables, both shared by the whole process. Tests
 * therefore set the variables before the call and start capturing stderr before the code that
 * writes to it.
 */
#include "daemon/startup.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "config/memory_config.h"
#include "daemon/daemon_state.h"
#include "daemon/tasks.h"
#include "memory/chunk_store.h"
#include "db/database.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/env.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using orv::testing::EnvGuard;

// The root moves up two levels only when the last two parts are exactly ".orv" or ".qo" and then
// "workspace", case included. So "x/.orv/workspace" gives "x", while ".orv/workspace" stays as it
// is because nothing is left above it.
TEST(ProjectRootFromWorkspace, OnlyAnExactWorkspaceOfTheProductFolderClimbs) {
  struct Case {
    const char* folder;
    const char* root;
  };
  for (const Case& c : std::vector<Case>{
           {"/home/me/proj/.orv/workspace", "/home/me/proj"},
           {"/home/me/proj/.qo/workspace", "/home/me/proj"},
           {"/home/me/proj/.orv/Workspace", "/home/me/proj/.orv/Workspace"},
           {"/home/me/proj/.ORV/workspace", "/home/me/proj/.ORV/workspace"},
           {"/home/me/proj/orv/workspace", "/home/me/proj/orv/workspace"},
           {"/home/me/proj", "/home/me/proj"},
           {".orv/workspace", ".orv/workspace"},  // no grandparent
           {"x/.orv/workspace", "x"},
       }) {
    EXPECT_EQ(project_root_from_workspace(c.folder), fs::path(c.root)) << c.folder;
  }
}

// The project path counts only if it exists; a missing or unset one falls back to the workspace
// folder. That fallback is returned unchecked: nothing here creates "/given/workspace".
TEST(BaseFolder, AnExistingProjectPathWinsOverTheWorkspace) {
  orv::testing::TempDir dir;
  const fs::path given = "/given/workspace";
  EXPECT_EQ(choose_base_folder(dir.path().string(), given), dir.path());
  EXPECT_EQ(choose_base_folder((dir.path() / "missing").string(), given), given);
  EXPECT_EQ(choose_base_folder(std::nullopt, given), given);
}

TEST(InitialSync, AFileIsLeftAloneOnlyOnceAFirstSyncRanToItsEnd) {
  EnvGuard env;
  // Keeps a runtime library named in the caller's environment from playing a part in the sync.
  env.set("ORT_DYLIB_PATH", nullptr);
  orv::testing::TempDir dir;
  auto memory = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(memory.has_value()) << memory.error().chain();

  // No workspace folder: nothing to sync.
  EXPECT_FALSE(initial_sync_due(**memory, dir.path()));

  // Each file is short enough to make one chunk, so two files give the two chunks expected below.
  dir.write(".orv/workspace/memory/2026-12-19.md", "# Notes\n\nThe build uses Ninja.\n");
  dir.write(".orv/workspace/memory/2026-12-20.md", "# More\n\nThe tests use CTest.\n");
  ASSERT_TRUE(initial_sync_due(**memory, dir.path()));
  InitialSyncProgress progress;
  ::testing::internal::CaptureStderr();
  run_initial_sync(**memory, dir.path(), progress);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The count in this line is taken before the sync, hence 0.
  EXPECT_NE(err.find("[qo daemon] memory.db has 0 chunks — running initial workspace sync...\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[qo daemon] initial sync complete: 2 chunks indexed\n"), std::string::npos)
      << err;
  // A failed count becomes 0 here and so fails the comparison instead of passing unnoticed.
  EXPECT_EQ(memory::count_chunks(**memory).value_or(0), 2);
  // The counters keep their final values after the sync; only the flag tells that it is over.
  EXPECT_FALSE(progress.running.load());
  EXPECT_EQ(progress.files_done.load(), 2u);
  EXPECT_EQ(progress.files_total.load(), 2u);

  // A file that holds chunks and the record is left alone, also when the
  // record was made by another connection (the next start's).
  EXPECT_FALSE(initial_sync_due(**memory, dir.path()));
  // Opens the same file a second time, so the answer has to come from what is stored there and not
  // from the first connection's memory.
  auto reopened = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().chain();
  EXPECT_FALSE(initial_sync_due(**reopened, dir.path()));

  // Emptied again, it is synced again, as before the record was kept.
  (*memory)->with([](db::Connection& c) {
    // Leaves the record in memory_meta alone. The record by itself doesn't prevent a sync: the
    // file must hold chunks as well.
    ASSERT_TRUE(c.execute_batch("DELETE FROM memory_chunks; DELETE FROM memory_files"));
  });
  EXPECT_TRUE(initial_sync_due(**memory, dir.path()));
}

// Chunks without the record: a first sync killed midway, or a file of a
// build that kept no record. The start takes the sync up, indexes what is
// missing, and records it.
TEST(InitialSync, ChunksWithoutTheRecordAreSyncedOnceMore) {
  EnvGuard env;
  env.set("ORT_DYLIB_PATH", nullptr);
  orv::testing::TempDir dir;
  dir.write(".orv/workspace/memory/a.md", "# A\n\nThe build uses Ninja.\n");
  auto memory = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(memory.has_value()) << memory.error().chain();
  {
    // A full sync of a.md leaves one chunk and the record; its output is of no interest and is
    // dropped. Deleting memory_meta afterwards gives the state an interrupted sync leaves: chunks,
    // but no sign of completion.
    InitialSyncProgress progress;
    ::testing::internal::CaptureStderr();
    run_initial_sync(**memory, dir.path(), progress);
    (void)::testing::internal::GetCapturedStderr();
  }
  (*memory)->with(
      [](db::Connection& c) { ASSERT_TRUE(c.execute_batch("DELETE FROM memory_meta")); });
  dir.write(".orv/workspace/memory/b.md", "# B\n\nThe tests use CTest.\n");
  dir.write(".orv/workspace/memory/c.md", "# C\n\nThe docs use Markdown.\n");

  ASSERT_TRUE(initial_sync_due(**memory, dir.path()));
  InitialSyncProgress progress;
  ::testing::internal::CaptureStderr();
  run_initial_sync(**memory, dir.path(), progress);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The one chunk is a.md's, from the sync above. Its presence selects the resuming message
  // instead of the one for an empty file.
  EXPECT_NE(err.find("[qo daemon] memory.db has 1 chunks but its initial workspace sync never "
                     "completed — resuming it...\n"),
            std::string::npos)
      << err;
  // Counts only what this run added, b.md and c.md. The unchanged a.md isn't indexed again, so the
  // total is 1 + 2 = 3.
  EXPECT_NE(err.find("[qo daemon] initial sync complete: 2 chunks indexed\n"), std::string::npos)
      << err;
  EXPECT_EQ(memory::count_chunks(**memory).value_or(0), 3);
  // Progress counts files gone through, not files changed, so a.md is included.
  EXPECT_EQ(progress.files_done.load(), 3u);
  EXPECT_FALSE(initial_sync_due(**memory, dir.path()));
}

// Numbers are brought into the range 1 to 8: "0" becomes 1, and "9" and "12" become 8. Text that
// isn't a plain number gives the default 3, and so does " 4", as blanks aren't trimmed. A number
// too large to parse also falls back to 3 and isn't cut to 8.
TEST(ReadPoolSize, DefaultsClampsAndRaisesZero) {
  struct Case {
    std::optional<std::string_view> setting;
    std::size_t size;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 3},
                                         {"", 3},
                                         {"0", 1},
                                         {"+5", 5},
                                         {"8", 8},
                                         {"9", 8},
                                         {"12", 8},
                                         {"-1", 3},
                                         {"+", 3},
                                         {"abc", 3},
                                         {" 4", 3},
                                         {"99999999999999999999999", 3}}) {
    // Names the unset case apart from the empty string, which would otherwise print alike.
    EXPECT_EQ(read_pool_size(c.setting), c.size) << (c.setting ? *c.setting : "<unset>");
  }
}

TEST(RerankerSettings, FileValuesYieldToTheEnvironment) {
  struct Case {
    const char* reranker;
    const char* model;
    const char* model_env;  // ORV_MEMORY_RERANK_MODEL before; nullptr: unset
    // nullptr means that the variable must still be unset after the call.
    const char* want_reranker;
    const char* want_model;
    const char* lines;
  };
  // Values from the file are trimmed, and "off" is matched in any case but only as a whole word,
  // so "offline" leaves the reranker on. Turning it off also skips the model. "bge-base" and a
  // blank model set nothing and print nothing, and a model already in the environment is kept
  // without a message.
  for (const Case& c : std::vector<Case>{
           {"  OFF ", "bge-base", nullptr, "0", nullptr,
            "[qo daemon] reranker disabled via memory.toml (reranker = \"off\")\n"},
           {"on", "bge-base", nullptr, nullptr, nullptr, ""},
           {"on", " minilm ", nullptr, nullptr, "minilm",
            "[qo daemon] rerank model: minilm (memory.toml)\n"},
           {"on", "minilm", "jina", nullptr, "jina", ""},
           {"offline", "  ", nullptr, nullptr, nullptr, ""},
       }) {
    EnvGuard env;
    // Both variables are set anew for each case because the call writes to the process
    // environment; a value left by one case would look like the user's own choice in the next.
    env.set("ORV_MEMORY_RERANKER", nullptr);
    env.set("ORV_MEMORY_RERANK_MODEL", c.model_env);
    config::memory_config::DaemonConfig config;
    config.reranker = c.reranker;
    config.rerank_model = c.model;
    ::testing::internal::CaptureStderr();
    apply_reranker_settings(config);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.lines) << c.reranker << "/" << c.model;
    EXPECT_EQ(env::get("ORV_MEMORY_RERANKER"),
              c.want_reranker ? std::optional<std::string>(c.want_reranker) : std::nullopt);
    EXPECT_EQ(env::get("ORV_MEMORY_RERANK_MODEL"),
              c.want_model ? std::optional<std::string>(c.want_model) : std::nullopt);
  }
}

// The match is exact, with neither trimming nor case folding, unlike the reranker setting above.
// Unset, empty and unknown values leave entities enabled.
TEST(EntitiesDisabled, OnlyTheFourLowerCaseWords) {
  EXPECT_FALSE(entities_disabled(std::nullopt));
  for (std::string_view on : {"", "1", "OFF", "Off", "No", " off"})
    EXPECT_FALSE(entities_disabled(on)) << on;
  for (std::string_view off : {"0", "no", "off", "false"})
    EXPECT_TRUE(entities_disabled(off)) << off;
}

TEST(TaskSet, TheFirstLongTaskToEndIsTheOnlyOneTold) {
  TaskSet tasks;
  // Holds both tasks back until stderr is captured. The future is shared because two tasks wait on
  // it.
  std::promise<void> go;
  auto gate = go.get_future().share();
  // Takes index 0, so the awaited tasks get 1 and 2.
  tasks.start_idle("idle exited");
  std::size_t a = tasks.start_awaited("a exited", [gate] { gate.wait(); });
  std::size_t b = tasks.start_awaited("b exited", [gate] { gate.wait(); });
  ::testing::internal::CaptureStderr();
  go.set_value();
  std::size_t first = tasks.first_task_exit();
  // Both tasks must have ended before the capture stops, or a wrongly printed second line could
  // come too late to be seen.
  EXPECT_TRUE(tasks.wait_ended(a, std::chrono::seconds(5)));
  EXPECT_TRUE(tasks.wait_ended(b, std::chrono::seconds(5)));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The scheduler decides which task ends first, so either is accepted, but the printed line must
  // belong to the index returned.
  EXPECT_TRUE(first == a || first == b);
  EXPECT_EQ(err, first == a ? "a exited\n" : "b exited\n");
  // The idle task doesn't end by itself, so this wait runs out after 50 ms.
  EXPECT_FALSE(tasks.wait_ended(0, std::chrono::milliseconds(50)));
}

TEST(TaskSet, ALongTaskThatThrowsCountsAsEnded) {
  TaskSet tasks;
  tasks.start_idle("idle exited");
  ::testing::internal::CaptureStderr();
  // The capture already runs at this point, since the task may throw as soon as it starts.
  tasks.start_awaited("failing exited", [] { throw std::runtime_error("no listener"); });
  // Index 1, because the idle task holds 0.
  EXPECT_EQ(tasks.first_task_exit(), 1u);
  // The exception stays inside the task: its message is printed first, then the same exit line a
  // normal return would give.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] task panic: no listener\nfailing exited\n");
}

}  // namespace
}  // namespace orv::daemon
