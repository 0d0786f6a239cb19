// The fixture of the promotion passes' tests: the stand-in workspace in the
// zone UTC, with no model, fallback, project, runtime, top-k or DEBUG set,
// and readers of a pass's output and of what the curator was sent. Not
// thread-safe: tests only.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/standin_workspace.h"

namespace orv::testing {

// The UTC date `n` days back, as the daily logs are named (the fixture's zone
// is UTC).
inline std::string utc_date(int n) {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) - std::chrono::days(n);
  const std::chrono::year_month_day ymd{days};
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

// A fixture that names the retired-pass switch's word itself sets
// ORV_ALLOW_RETIRED_MEMORY_PROMOTE after calling the base's SetUp.
class PromotePassTest : public StandinWorkspaceTest {
 protected:
  void SetUp() override {
    StandinWorkspaceTest::SetUp();
    for (const char* name : {"ORV_MEMORY_EXTRACTION_MODEL", "ORV_MEMORY_EXTRACTOR_FALLBACK",
                             "ORV_PROJECT_PATH", "ORT_DYLIB_PATH", "ORV_MEMORY_TOP_K", "DEBUG"})
      env_.set(name, nullptr);
    env_.set("ORV_TZ", "UTC");
  }

  // One pass's outcome with what it wrote to standard output and error.
  struct Run {
    bool ok;
    std::string error, out, err;
  };
  template <class Pass>
  static Run capture(Pass&& pass) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto done = std::forward<Pass>(pass)();
    return {bool(done), done ? "" : done.error().chain(), ::testing::internal::GetCapturedStdout(),
            ::testing::internal::GetCapturedStderr()};
  }

  // The daily text the curator was sent in request `i`.
  std::string sent_daily(std::size_t i) const {
    const auto body = nlohmann::json::parse(standin_.requests().at(i).body);
    const std::string prompt = body["messages"][0]["content"];
    const std::string marker = "Recent daily memory logs:\n---\n";
    const auto from = prompt.find(marker) + marker.size();
    return prompt.substr(from, prompt.find("\n---\n\nSelect", from) - from);
  }
};

}  // namespace orv::testing
