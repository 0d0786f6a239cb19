// The fixture of tests that run one scheduled task through a payload kind:
// a fresh core database in a temporary project, a task added there, the
// kind inputs the tick would hand over, and readers of the records the run
// left (its run row and its work-log line). Fixture programs (shell
// scripts) stand in for the executable.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "scheduler/add_task.h"
#include "scheduler/kind.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "util/file.h"

namespace orv::testing {

class KindRunTest : public CoreDbTest {
 protected:
  // Adds a repeating task and returns the inputs of its run.
  scheduler::KindContext task(const std::string& name, const std::string& payload_type,
                              const std::string& payload,
                              const std::string& schedule = "every 5m") {
    auto id = scheduler::add_task(*db_, name, schedule, payload, payload_type, false, std::nullopt);
    EXPECT_TRUE(id) << (id ? "" : id.error().chain());
    scheduler::KindContext ctx;
    ctx.core = db_.get();
    ctx.row = {id ? *id : 0, name, payload_type, payload};
    ctx.payload = payload;
    ctx.time_limit_secs = 300;
    ctx.clock.start = std::chrono::system_clock::now();
    ctx.root = dir_.path();
    ctx.exe = dir_.path() / "no-such-program";
    return ctx;
  }
  // An executable shell script in the project.
  std::filesystem::path script(const std::string& name, const std::string& body) {
    auto path = dir_.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A column of the latest run row ("NULL" for none).
  std::string run(const std::string& column) {
    return one(*db_, "SELECT COALESCE(CAST(" + column +
                         " AS TEXT), 'NULL') FROM scheduled_task_runs ORDER BY id DESC LIMIT 1");
  }
  std::string log_line() {
    return one(*db_, "SELECT message FROM work_logs WHERE category = 'scheduler' ORDER BY id DESC LIMIT 1");
  }
  // What a fixture script wrote to a file ("" when it wrote none).
  static std::string file_text(const std::filesystem::path& path) { return util::read_file(path).value_or(""); }
  std::string log_meta() {
    return one(*db_,
               "SELECT COALESCE(metadata, 'NULL') FROM work_logs WHERE category = 'scheduler' "
               "ORDER BY id DESC LIMIT 1");
  }
};

}  // namespace orv::testing
