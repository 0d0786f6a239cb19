// The daemon's flush, poke, turn-event, queue, library, fill-plan and
// model-swap commands as a client meets them on the real binary in a fresh
// project: their refusals, their clamps, what this build answers and the
// turn events it stores in the project's orv-core.db.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/daemon_harness.h"
#include "support/sql_fixture.h"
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
      {{{"cmd", "memory_queues"}}, R"({"data":{"disputed":[],"load_bearing":[]},"ok":true})"},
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

// A turn's batch lands in orv-core.db whole, and is answered with the count
// of events stored; a batch holding one event that does not read stores
// nothing of it and says why. No "turn/end" here: only PokesCountFromOne
// may move the poke counter.
TEST_F(DaemonMemoryCommands, TurnEventsStoreTheWholeBatchOrNothing) {
  using nlohmann::json;
  auto event = [](const char* turn, int seq, const char* kind) {
    return json{{"turn_id", turn},
                {"conversation_id", "conv-1"},
                {"seq", seq},
                {"at", "2026-03-01 10:00:00"},
                {"kind", kind},
                {"content_hash", std::string(64, 'a')},
                {"payload", "hello"}};
  };
  const json blob = {{"ref", "blob-1"},
                     {"kind", "history"},
                     {"chars", 5},
                     {"payload", "hello"},
                     {"first_seen", "2026-03-01 10:00:00"}};
  const json batch = {{"cmd", "turn_events"},
                      {"payload",
                       {{"events", {event("turn-a", 1, "turn/start"), event("turn-a", 2, "user/message")}},
                        {"blobs", {blob}}}}};
  EXPECT_EQ(ask(batch), R"({"fanned_out":false,"ok":true,"turn_id":"turn-a","written":2})"
                        "\n");
  // The same events again are stored already: none counted.
  EXPECT_EQ(ask(batch), R"({"fanned_out":false,"ok":true,"turn_id":"turn-a","written":0})"
                        "\n");

  json bad = event("turn-b", 2, "user/message");
  bad.erase("content_hash");
  EXPECT_EQ(ask({{"cmd", "turn_events"},
                 {"payload", {{"events", {event("turn-b", 1, "turn/start"), bad}}}}}),
            R"({"error":"bad events: missing field `content_hash`","ok":false})"
            "\n");

  auto core = testing::open_core(dir_->path() / "orv-core.db");
  EXPECT_EQ(testing::texts(*core, "SELECT turn_id || ' ' || seq || ' ' || kind || ' ' || source "
                                  "FROM turn_events ORDER BY id"),
            (std::vector<std::string>{"turn-a 1 turn/start gateway", "turn-a 2 user/message gateway"}));
  EXPECT_EQ(testing::one(*core, "SELECT ref || ' ' || payload FROM turn_event_blobs"),
            "blob-1 hello");
}

}  // namespace
}  // namespace orv
