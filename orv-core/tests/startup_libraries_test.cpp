// What the built orv-core loads before main: the commands that send no
// request map neither libcurl (opened by the HTTP client on first use) nor
// a zone database library (the zone files are read directly).
#include <gtest/gtest.h>

#include <string>

#include "support/orv_binary.h"

namespace orv::testing {
namespace {

TEST(StartupLibraries, CommandsWithoutRequestsLoadNoLibcurl) {
  TempDir dir;
  for (const char* command : {"version", "--help"}) {
    RunOptions o = in_project(dir.path());
    o.env.emplace_back("LD_DEBUG", "libs");
    const RunResult r = run_orv({command}, o);
    EXPECT_EQ(r.code, 0) << command;
    // The loader's trace is there (else the check below proves nothing).
    ASSERT_NE(r.err.find("libc.so.6"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << command << "\n" << r.err;
    EXPECT_EQ(r.err.find("libdate-tz"), std::string::npos) << command << "\n" << r.err;
  }
}

}  // namespace
}  // namespace orv::testing
