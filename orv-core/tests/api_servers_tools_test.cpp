// The server, tool, brain and intent routes of the running daemon's HTTP
// API: a stdio server registered, listed, called three times on one child
// of the daemon's process-wide pool, switched off and removed (which ends
// that child), the catalogue routes, and a sentence through the brain
// loader.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/api_daemon.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ApiDaemon;

// Runs the server, tool, brain and intent routes against a real stdio server, the Node fixture at
// this path. Each test starts a daemon in its own temporary directory and registers servers
// through the API. The fixture is launched by a small shell script that appends its process id to
// a log, and the tests read that log to learn how many children were started and whether they
// still run. Tear-down stops the daemon first and then kills whatever the log still shows as
// alive.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Signal 0 delivers nothing and only tests whether the process can be signalled. A child that has
// exited but has not been reaped still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class ApiServersTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture server behind a script that notes the pid of each start
    // (exec keeps it).
    script_ = dir_.path() / "fx.sh";
    // The shell expands $$ to its own pid, and >> adds a line per start, so two starts leave two
    // lines. The temporary stream is closed at the end of the statement, before the script can be
    // run.
    std::ofstream(script_) << "#!/bin/sh\necho $$ >> '" << starts_path().string() << "'\nexec node '" << kFixture
                           << "' --brain-tools\n";
    fs::permissions(script_, fs::perms::owner_all);
    daemon_ = std::make_unique<ApiDaemon>(dir_.path(), ApiDaemon::Env{{"ORV_AUTO_UPDATE", "off"}});
    ASSERT_TRUE(daemon_->wait_listening()) << daemon_->stderr_text();
  }
  void TearDown() override {
    // The daemon goes first, so that the log is read when it can no longer start children.
    daemon_.reset();
    // A child the daemon left behind goes with the test.
    for (pid_t pid : started())
      if (alive(pid)) ::kill(pid, SIGKILL);
  }

  fs::path starts_path() const { return dir_.path() / "starts.log"; }
  // Reads the log anew on each call. Before the first start there is no file, and the result is
  // empty.
  std::vector<pid_t> started() const {
    std::vector<pid_t> out;
    std::ifstream in(starts_path());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(static_cast<pid_t>(std::stol(line)));
    return out;
  }
  // Gives a null json when the name is not listed, which callers use to check for absence. EXPECT
  // is used because ASSERT needs a function returning void.
  json listed_server(const std::string& name) {
    auto r = daemon_->get("/api/servers");
    EXPECT_EQ(r.status, 200) << r.body;
    const json body = r.json();
    for (const auto& s : body["data"]["servers"])
      if (s["name"] == name) return s;
    return nullptr;
  }

  // Declared before daemon_, so the directory is destroyed after the daemon that works in it.
  testing::TempDir dir_;
  fs::path script_;
  std::unique_ptr<ApiDaemon> daemon_;
};

TEST_F(ApiServersTools, ARegisteredServerIsCalledOnOneChildUntilItIsRemoved) {
  ApiDaemon& d = *daemon_;
  EXPECT_EQ(d.get("/api/servers", {}, ApiDaemon::kNoToken).status, 401);

  // The connection type is an object whose one key, STDIO, names the kind and holds its settings.
  // The listing below gives it back as a line of text instead.
  const json registration = {{"name", "fx"},
                             {"connection_type", {{"STDIO", {{"command", "/bin/sh"}, {"args", {script_.string()}}}}}},
                             {"description", "fixture"}};
  auto added = d.post("/api/servers", registration);
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.json()["data"]["name"], "fx");
  const json listed = listed_server("fx");
  EXPECT_EQ(listed["connection_type"], "STDIO { command: \"/bin/sh\", args: [\"" + script_.string() + "\"] }");
  EXPECT_TRUE(listed["connection_config"].is_null());
  EXPECT_EQ(listed["active"], true);

  for (int i = 0; i < 3; ++i) {
    auto r = d.post("/api/tools/call", json{{"server", "fx"}, {"tool", "echo"}, {"args", {{"text", "hi"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["result"]["content"][0]["text"], "Echo: hi") << r.body;
    EXPECT_TRUE(r.json()["data"]["duration_ms"].is_number_unsigned()) << r.body;
  }
  auto broken = d.post("/api/tools/call", json{{"server", "fx"}, {"tool", "tool_error"}, {"args", {{"text", "no luck"}}}});
  EXPECT_EQ(broken.status, 200) << broken.body;
  // A tool that reports its own failure is still a successful call: status 200, with isError set
  // inside the result.
  EXPECT_EQ(broken.json()["data"]["result"]["isError"], true) << broken.body;
  const auto children = started();
  // Four calls have been made by now, three to echo and one to tool_error, and the log must hold
  // one start.
  ASSERT_EQ(children.size(), 1u) << "every call shares the pooled child";
  EXPECT_TRUE(alive(children[0]));

  auto unknown = d.post("/api/tools/call", json{{"server", "nobody"}, {"tool", "echo"}});
  EXPECT_EQ(unknown.status, 500) << unknown.body;
  // A failed call reports its duration too, at the top level of the body and not under data.
  EXPECT_TRUE(unknown.json().contains("duration_ms")) << unknown.body;

  auto off = d.patch("/api/servers/fx/active", json{{"active", false}});
  EXPECT_EQ(off.body, R"({"data":{"active":false,"name":"fx"},"ok":true})");
  EXPECT_EQ(listed_server("fx")["active"], false);

  // Removing the server drops its pooled connection, which ends the child.
  auto removed = d.del("/api/servers/fx");
  EXPECT_EQ(removed.body, R"({"data":{"deleted":true,"name":"fx"},"ok":true})");
  // The child may need a moment to exit after the reply, so it is polled every 50 ms for up to 10
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (alive(children[0]) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(alive(children[0])) << "the pooled child outlived its server";
  EXPECT_TRUE(listed_server("fx").is_null());
  auto again = d.del("/api/servers/fx");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"server 'fx' not found","ok":false})");

  EXPECT_EQ(d.get("/api/routing/stats").body,
            R"({"data":{"note":"use /api/brain/execute for full routing stats"},"ok":true})");
}

TEST_F(ApiServersTools, CatalogueRoutesAndTheirRefusals) {
  ApiDaemon& d = *daemon_;
  auto all = d.get("/api/tools");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json()["data"]["count"], all.json()["data"]["tools"].size());
  // An unknown server is not an error for the filter; it simply matches no tools.
  EXPECT_EQ(d.get("/api/tools?server=nobody").body, R"({"data":{"count":0,"tools":[]},"ok":true})");
  auto twice = d.get("/api/tools?search=a&search=b");
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `search`");
  // The segment is decoded before the lookup.
  auto slash = d.get("/api/tools/a%2Fb/schema");
  EXPECT_EQ(slash.status, 404);
  EXPECT_EQ(slash.body, R"({"error":"tool 'a/b' not found","ok":false})");

  // Passed as std::string, so the text goes out as it stands. A bare "STDIO" without its settings
  // is refused with 422, while an object that names no kind gets 400.
  auto bare_tag = d.post("/api/servers", std::string(R"({"name":"s","connection_type":"STDIO"})"));
  EXPECT_EQ(bare_tag.status, 422) << bare_tag.body;
  auto no_tag = d.post("/api/servers", std::string(R"({"name":"s","connection_type":{}})"));
  EXPECT_EQ(no_tag.status, 400) << no_tag.body;
  // The fields may also come as an array in order: server, tool, args. The fourth element is one
  // too many.
  auto long_call = d.post("/api/tools/call", std::string(R"(["fx","echo",{},1])"));
  EXPECT_EQ(long_call.status, 400) << long_call.body;
}

TEST_F(ApiServersTools, BrainExecuteAndIntentAnalysisAnswerThroughTheDaemon) {
  ApiDaemon& d = *daemon_;
  auto r = d.post("/api/brain/execute", json{{"query", "zqxv wplk frob"}, {"clean", true}});
  ASSERT_EQ(r.status, 200) << r.body << "\n" << d.stderr_text();
  EXPECT_EQ(r.json()["data"]["query"], "zqxv wplk frob");
  // The words are nonsense, so the content of the answer is left open and just its type is
  // checked.
  EXPECT_TRUE(r.json()["data"]["response"].is_string()) << r.body;

  auto refused = d.post("/api/brain/execute", json::object());
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(refused.body.starts_with("Failed to deserialize the JSON body into the target type: missing field `query`"))
      << refused.body;

  // The query is given by position, as the one element of an array, and must not be refused as a
  // malformed body.
  auto analysis = d.post("/api/intents/analyze", json::array({"zqxv wplk frob"}));
  EXPECT_NE(analysis.status, 422) << analysis.body;
  // Whether the analysis succeeds is left open; either way the reply must carry a boolean ok.
  EXPECT_EQ(analysis.json()["ok"].is_boolean(), true) << analysis.body;
  auto missing = d.post("/api/intents/analyze", std::string(R"({"text":"x"})"));
  EXPECT_EQ(missing.status, 422);
  EXPECT_NE(missing.body.find("missing field `query`"), std::string::npos) << missing.body;
}

}  // namespace
}  // namespace orv
