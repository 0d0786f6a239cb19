// The daemon's flush, poke, turn-event, queue, library, fill-plan and
// model-swap commands as a client meets them on the real binary in a fresh
// project: their refusals, their clamps and what this build answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/daemon_harness.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::exchange_raw;
using testing::TempDir;

// One fresh daemon for the suite; only PokesCountFromOne pokes it.
class DaemonMemoryCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Without the embedder, so that a swap that passes the checks is
    // answered by the swap body's own refusal.
    daemon_ =
        new DaemonProcess(dir_->path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
    ready_ = daemon_->wait_answering(socket());
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << daemon_->stderr_text(); }

  static fs::path socket() { return dir_->path() / ".orv/daemon.sock"; }
  static std::string ask(const nlohmann::json& request) {
    auto r = exchange_raw(socket(), request.dump() + "\n", 15s);
    return r ? *r : "<no close within 15 s>";
  }

  static TempDir* dir_;
  static DaemonProcess* daemon_;
  static bool ready_;
};
TempDir* DaemonMemoryCommands::dir_ = nullptr;
DaemonProcess* DaemonMemoryCommands::daemon_ = nullptr;
bool DaemonMemoryCommands::ready_ = false;

TEST_F(DaemonMemoryCommands, PokesCountFromOne) {
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(ask({{"cmd", "extract_now"}}),
              "{\"data\":{\"poked\":true,\"pokes\":" + std::to_string(n) + "},\"ok\":true}\n");
}

TEST_F(DaemonMemoryCommands, RepliesOfThisBuild) {
  using nlohmann::json;
  const std::pair<json, std::string> cases[] = {
      {{{"cmd", "flush"}}, R"({"data":{},"ok":true})"},
      {{{"cmd", "flush"}, {"payload", {{"hook_json", R"({"session_id":"s"})"}}}},
       R"({"data":{},"ok":true})"},
      {{{"cmd", "evict"}}, R"({"error":"evict needs payload.server","ok":false})"},
      {{{"cmd", "evict"}, {"payload", {{"server", "github"}}}},
       R"({"data":{"evicted":false},"ok":true})"},
      {{{"cmd", "turn_events"}, {"payload", json::object()}},
       R"({"error":"events required","ok":false})"},
      {{{"cmd", "turn_events"}, {"payload", {{"events", json::array()}}}},
       R"({"ok":true,"written":0})"},
      {{{"cmd", "memory_queues"}},
       R"({"error":"memory_queues is not available in this build","ok":false})"},
      {{{"cmd", "library_match"}}, R"({"error":"missing payload","ok":false})"},
      {{{"cmd", "library_match"}, {"payload", {{"query", "   "}}}},
       R"({"data":{"matches":[]},"ok":true})"},
      {{{"cmd", "page_fill_plan"}}, R"({"error":"missing payload","ok":false})"},
      {{{"cmd", "mem-swap-start"}, {"payload", {{"target", "MiniLM"}}}},
       R"({"error":"target must be bge-small or minilm","ok":false})"},
      {{{"cmd", "mem-swap-start"}},
       R"x({"error":"mem reembed --swap-model requires the embedder (ORT_DYLIB_PATH unset)","ok":false})x"},
  };
  for (const auto& [request, reply] : cases) {
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(ask(request), reply + "\n");
  }
}

// A hook event naming a file outside the assistants' transcript folders
// loses that path before the flush sees it, with one line saying so.
TEST_F(DaemonMemoryCommands, FlushDropsAnUncheckedTranscriptPath) {
  const nlohmann::json hook = {{"transcript_path", "/etc/passwd"}};
  EXPECT_EQ(ask({{"cmd", "flush"}, {"payload", {{"hook_json", hook.dump()}}}}),
            "{\"data\":{},\"ok\":true}\n");
  EXPECT_TRUE(daemon_->wait_stderr(
      "[qo daemon] dropped transcript_path \"/etc/passwd\": outside the assistants' transcript "
      "folders\n",
      5s))
      << daemon_->stderr_text();
}

}  // namespace
}  // namespace orv
