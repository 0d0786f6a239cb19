// A daemon started over a memory folder that memory.db has never indexed:
// it answers from its first moment while the first sync runs as a task,
// `status` shows the sync's progress and `search` answers from what is
// indexed so far. Its start-up lines, in a project without a worker
// program, an embedding runtime or an OAuth sweep, claim nothing that did
// not happen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/daemon_harness.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DaemonProcess;
using testing::exchange_raw;
using testing::TempDir;
using testing::wait_until;

// Enough notes that the first sync of the sanitised build takes seconds:
// 600 files of 20 sections each, every one of them about a kestrel.
void write_notes(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < 600; ++i) {
    std::ofstream f(folder / ("note-" + std::to_string(i) + ".md"));
    f << "# Note " << i << "\n\n";
    for (int j = 0; j < 20; ++j)
      f << "## Section " << j << "\n\nSection " << j << " of note " << i << " is about topic"
        << (i % 37) << " and the kestrel" << ".\n\n";
  }
}

std::optional<json> ask(const fs::path& socket, const json& request,
                        std::chrono::milliseconds limit = 10s) {
  auto reply = exchange_raw(socket, request.dump() + "\n", limit);
  if (!reply || reply->empty()) return std::nullopt;
  auto parsed = json::parse(*reply, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

TEST(DaemonFirstSync, AnswersWhileItIndexesAndSearchSeesWhatIsDone) {
  TempDir dir;
  write_notes(dir.path() / ".orv/workspace/memory");
  const fs::path socket = dir.path() / ".orv/daemon.sock";
  DaemonProcess d(dir.path(), {"daemon", "start"},
                  {{"ORT_DYLIB_PATH", std::nullopt}, {"DEBUG", std::nullopt}});
  ASSERT_TRUE(d.started());
  ASSERT_TRUE(wait_until([&] { return fs::exists(socket) || d.wait_exit(0ms).has_value(); }, 60s));
  const auto bound = std::chrono::steady_clock::now();

  auto status = ask(socket, {{"cmd", "status"}}, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - bound, 1s);
  ASSERT_TRUE(status.has_value()) << d.stderr_text();
  ASSERT_EQ(status->value("ok", false), true) << status->dump();
  const json& data = (*status)["data"];
  EXPECT_EQ(data.value("syncing", false), true) << data.dump();
  ASSERT_TRUE(data.contains("initial_sync")) << data.dump();
  EXPECT_LT(data["initial_sync"].value("files_done", 0), 600) << data.dump();

  // The files indexed first are found before the pass over the others ends.
  std::optional<json> found;
  ASSERT_TRUE(wait_until(
      [&] {
        found = ask(socket, {{"cmd", "search"}, {"payload", {{"query", "kestrel"}}}});
        return found && found->value("ok", false) && !(*found)["data"]["results"].empty();
      },
      30s))
      << (found ? found->dump() : "no reply") << d.stderr_text();
  EXPECT_EQ(d.stderr_text().find("initial sync complete"), std::string::npos)
      << "the sync ended before the search answered; the fixture is too small";
  EXPECT_EQ((*ask(socket, {{"cmd", "status"}}))["data"].value("syncing", false), true);

  ASSERT_TRUE(d.wait_stderr("[qo daemon] initial sync complete: 12000 chunks indexed", 120s))
      << d.stderr_text();
  status = ask(socket, {{"cmd", "status"}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["data"].value("syncing", true), false) << status->dump();
  EXPECT_FALSE((*status)["data"].contains("initial_sync"));

  // The daemon starts the project's worker and says so once it answers;
  // this project has no embedding runtime:
  // the lines say so, and none claims the step.
  ASSERT_TRUE(d.wait_stderr(
      "[qo daemon] worker ensured (BrainLoader fast-path available at .orv/worker.sock)", 60s))
      << d.stderr_text();
  const std::string lines = d.stderr_text();
  for (const char* claim : {"worker::ensure failed", "oauth refresh on", "model warmup complete",
                            "no refresh sweep in this build"})
    EXPECT_EQ(lines.find(claim), std::string::npos) << claim << "\n" << lines;
  for (const char* said :
       {"[qo daemon] model warmup skipped: ONNX Runtime not available, no embedding model loaded"})
    EXPECT_NE(lines.find(said), std::string::npos) << said << "\n" << lines;
}

}  // namespace
}  // namespace orv
