// End-to-end `orv-core migrate`: a fresh project is brought to the schema
// head and told so; a second run has nothing left to migrate; the report
// counts the servers the file holds; a reader that has gone away does not
// turn the report into a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite_names.h"
#include "process/spawn.h"
#include "support/orv_binary.h"

extern char** environ;

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

std::string report(std::int64_t servers) {
  return "\u2705 schema up to date (version 109, " + std::to_string(servers) + " MCP servers registered)\n";
}

// The servers the file holds, read past the program (a fresh file already
// has the ones the migrations register).
std::int64_t servers_in(const TempDir& dir) {
  auto c = db::Connection::open((dir.path() / "orv-core.db").string(), db::kReadOnly);
  if (!c) return -1;
  return c->query_int("SELECT COUNT(*) FROM mcp_servers").value_or(-1);
}

RunOptions in(const TempDir& dir, bool debug = false) {
  RunOptions o = in_project(dir.path());
  if (debug) o.env.push_back({"DEBUG", "1"});
  return o;
}

// The lines the migrations write as they are applied (shown only with DEBUG).
std::vector<std::string> migration_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (line.find("Migration ") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(Migrate, FreshProjectReportsTheSchemaHeadAndASecondRunMigratesNothing) {
  TempDir dir;
  RunResult first = run_orv({"migrate"}, in(dir));
  EXPECT_EQ(first.code, 0) << first.err;
  ASSERT_TRUE(fs::exists(dir.path() / "orv-core.db"));
  const std::int64_t servers = servers_in(dir);
  ASSERT_GE(servers, 0);
  EXPECT_EQ(first.out, report(servers));
  EXPECT_TRUE(migration_lines(first.err).empty()) << first.err;

  RunResult second = run_orv({"migrate"}, in(dir));
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, report(servers));
  EXPECT_TRUE(migration_lines(second.err).empty()) << second.err;
}

TEST(Migrate, WithDebugOnlyTheFirstRunShowsMigrations) {
  TempDir dir;
  RunResult first = run_orv({"migrate"}, in(dir, true));
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, report(servers_in(dir)));
  const auto applied = migration_lines(first.err);
  EXPECT_FALSE(applied.empty()) << first.err;

  RunResult second = run_orv({"migrate"}, in(dir, true));
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, report(servers_in(dir)));
  EXPECT_TRUE(migration_lines(second.err).empty()) << second.err;
}

TEST(Migrate, CountsTheRegisteredServers) {
  TempDir dir;
  ASSERT_EQ(run_orv({"migrate"}, in(dir)).code, 0);
  const std::int64_t seeded = servers_in(dir);
  ASSERT_GE(seeded, 0);
  {
    auto c = db::Connection::open((dir.path() / "orv-core.db").string(), db::kReadWrite);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("INSERT INTO mcp_servers (name, command, args) VALUES ('one', 'python3', '[]');"
                                 "INSERT INTO mcp_servers (name, command, args) VALUES ('two', 'python3', '[]');"));
  }
  RunResult r = run_orv({"migrate"}, in(dir));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, report(seeded + 2));
}

TEST(Migrate, ReaderGoneBeforeTheReportStillEndsWithZero) {
  TempDir dir;
  process::SpawnOptions spawn;
  spawn.program = orv_core_binary().string();
  spawn.argv = {"orv-core", "migrate"};
  spawn.cwd = dir.path();
  // The same surroundings run_orv gives: none of the caller's ORV_ settings.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (name.starts_with("ORV_") || name == "DEBUG") spawn.env.push_back({name, std::nullopt});
  }
  spawn.env.push_back({"ORV_PROJECT_PATH", dir.path().string()});
  spawn.env.push_back({"ORV_MAX_PROCESSES", "100000"});
  spawn.env.push_back({"HOME", dir.path().string()});
  spawn.in = process::Stdio::null;
  spawn.out = process::Stdio::pipe;
  spawn.err = process::Stdio::null;
  auto child = process::spawn(spawn);
  ASSERT_TRUE(child) << child.error().chain();
  // The child opens and migrates its database before it writes a byte, so
  // the pipe has no reader by then.
  ::close(child->take_stdout());
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace orv::testing
