#include "mcp_server/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/database.h"
#include "mcp_server/context.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::EnvGuard;
using orv::testing::TempDir;

TEST(MemoryWriteGuard, NeedsAMemoryServerAndAWritingTool) {
  struct Case {
    const char* server;
    const char* tool;
    bool want;
  };
  const Case cases[] = {
      {"Team-Recall", "Memory_Store", true}, {"my-memory-server", "memory_pin", true},
      {"memory", "MEMORY_UNPIN", true},      {"memory", "memory_reject", true},
      {"memory", "memory_correct", true},    {"recall", " memory_store", false},
      {"notes", "memory_store", false},      {"memory", "memory_search", false},
      {" memory", "memory_store", true},  // the server name is searched, not trimmed
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_memory_write_tool(c.server, c.tool), c.want) << c.server << "/" << c.tool;
}

TEST(MemoryUnavailable, OnlyTheOuterMessageNamingTheDaemonIsReplaced) {
  const std::string plain = "memory is unavailable \u2014 the orv daemon is not running (./start-orv.sh)";
  Error replaced = memory_unavailable_error(Error("connect to daemon socket").context("search failed").context("the daemon went away"));
  EXPECT_EQ(replaced.message(), plain);
  EXPECT_TRUE(replaced.causes().empty());

  const Error capital("Daemon gone");
  EXPECT_EQ(memory_unavailable_error(capital), capital);
  const Error cause_only = Error("daemon refused").context("search failed");
  EXPECT_EQ(memory_unavailable_error(cause_only), cause_only);
}

class MemoryDbPath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(a_.path());
    auto db = db::Database::new_((a_.path() / "orv-core.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    core_ = *db;
    env_.set("ORV_PROJECT_PATH", project_.path().c_str());
    previous_ = fs::current_path();
    fs::current_path(cwd_.path());
  }
  void TearDown() override { fs::current_path(previous_); }
  static void put(const fs::path& p, std::string_view content) { std::ofstream(p) << content; }

  TempDir a_, project_, cwd_;
  db::DatabasePtr core_;
  EnvGuard env_;
  fs::path previous_;
};

TEST_F(MemoryDbPath, PrefersANonEmptyFileThenTheFirstEmptyOne) {
  const std::string missing = "memory is unavailable \u2014 no memory store on this install";
  auto none = memory_db_path(core_.get());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), missing);

  put(a_.path() / "memory.db", "");
  put(project_.path() / "memory.db", "x");
  EXPECT_EQ(memory_db_path(core_.get()).value(), (project_.path() / "memory.db").string());

  put(project_.path() / "memory.db", "");
  EXPECT_EQ(memory_db_path(core_.get()).value(), (a_.path() / "memory.db").string());

  // A folder of that name is no store; the working folder is the last candidate.
  fs::remove(a_.path() / "memory.db");
  fs::remove(project_.path() / "memory.db");
  fs::create_directory(project_.path() / "memory.db");
  put(cwd_.path() / "memory.db", "x");
  EXPECT_EQ(memory_db_path(core_.get()).value(), (fs::current_path() / "memory.db").string());

  // Through the context, the same candidates.
  ServerContext context;
  context.db = core_;
  EXPECT_EQ(memory_db_path(context).value(), (fs::current_path() / "memory.db").string());
}

TEST(ScheduleTarget, ResolvesByIdOrExactName) {
  TempDir dir;
  auto opened = db::Database::new_((dir.path() / "orv-core.db").string());
  ASSERT_TRUE(opened) << opened.error().chain();
  db::Database& db = **opened;
  orv::testing::exec(db,
                     "INSERT INTO scheduled_tasks (id, name, schedule, schedule_type, payload_type, "
                     "payload, enabled) VALUES "
                     "(9, 'daily', 'every day at 9', 'natural', 'prompt', 'p', 1),"
                     "(4, 'daily', 'every day at 8', 'natural', 'prompt', 'p', 0),"
                     "(3, 'weekly', 'every monday', 'natural', 'prompt', 'p', 1),"
                     "(-2, 'negative', 'in 1 hour', 'natural', 'prompt', 'p', 1),"
                     "(7, 'seven', 'at 07:00', 'natural', 'prompt', 'p', 1)");
  using Out = std::variant<ScheduleTarget, std::string>;
  const ScheduleTarget seven{"seven", "at 07:00", 7, true};
  const ScheduleTarget daily4{"daily", "every day at 8", 4, false};
  const ScheduleTarget weekly{"weekly", "every monday", 3, true};
  const std::string say = "Say which one: pass 'id' (from qc_schedule_list) or the exact 'name'.";
  struct Case {
    const char* args;
    Out want;
  };
  const Case cases[] = {
      {R"({"id": 7})", seven},
      {R"({"id": " 7 "})", seven},
      {R"({"id": "+7"})", seven},
      {R"({"id": -2})", ScheduleTarget{"negative", "in 1 hour", -2, true}},
      {R"({"id": "-2"})", ScheduleTarget{"negative", "in 1 hour", -2, true}},
      {R"({"id": 7.0})", say},
      {R"({"id": 18446744073709551615})", say},
      {R"({"id": "9223372036854775808"})", say},
      {R"({"id": "x", "name": "daily"})", daily4},
      {R"({"id": 3, "name": "daily"})", weekly},
      {R"({"name": " daily "})", daily4},
      {R"({"name": "Daily"})", "No scheduled task named 'Daily'. qc_schedule_list shows the names and ids."},
      {R"({"name": "   "})", say},
      {R"({"id": 100})", "No scheduled task with id 100. qc_schedule_list shows what exists."},
      {R"({"id": true})", say},
      {R"([1, 2])", say},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_schedule_target(db, json::parse(c.args)), c.want) << c.args;
  }

  orv::testing::exec(db, "DROP TABLE scheduled_tasks");
  auto broken = resolve_schedule_target(db, json::parse(R"({"id": 7})"));
  ASSERT_TRUE(std::holds_alternative<std::string>(broken));
  EXPECT_TRUE(std::get<std::string>(broken).starts_with("Couldn't look that up: ")) << std::get<std::string>(broken);
}

TEST(PathNotFound, WrapsTheFileSystemError) {
  EXPECT_EQ(path_not_found_error(fs::path("/x/y"), "y").value(), fs::path("/x/y"));
  auto e = path_not_found_error(std::make_error_code(std::errc::no_such_file_or_directory), "a/b.txt");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "path not found: a/b.txt");
  ASSERT_EQ(e.error().causes().size(), 1u);
  EXPECT_EQ(e.error().causes()[0], "No such file or directory");
}

}  // namespace
}  // namespace orv::mcp_server
