// The "context" member over a real memory.db with two vaults and a daemon
// stand-in on the project's socket: which memories a caller sees, what the
// prompt cache may keep, the workspace block by profile, and the presence.
#include "mcp_server/call_context.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "db/database.h"
#include "mcp_server/context.h"
#include "memory/search_result.h"
#include "memory/vault_store.h"
#include "memory/vaults.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The daemon's socket: answers every "search" with `rows` and records the
// request lines.
class DaemonStandIn {
 public:
  DaemonStandIn(const fs::path& socket, json rows)
      : reply_(json{{"ok", true}, {"data", {{"results", std::move(rows)}}}}.dump() + "\n"),
        listener_(socket, 8, [this](int fd) { serve(fd); }) {}

  std::vector<json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(int fd) {
    const std::string line = testing::read_first_line(fd);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(json::parse(line, nullptr, false));
    }
    (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  std::string reply_;
  std::mutex mutex_;
  std::vector<json> requests_;
  testing::UnixListener listener_;
};

json hit(const std::string& id, double score) {
  return json{{"chunk_id", id}, {"path", "notes/" + id + ".md"}, {"text", "about " + id}, {"score", score}};
}

class CallContext : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("ORV_MEMORY_ROOT", (dir_.path() / "workspace").c_str());
    env_.set("DEBUG", nullptr);
    fs::create_directories(dir_.path() / ".orv");
    fs::create_directories(dir_.path() / "here");
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    memory_ = *opened;
    // w1…w7 are "work" chunks (tag WORK), h1…h3 "home" ones.
    std::string sql =
        "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, chunk_tag) VALUES ";
    for (int i = 1; i <= 7; ++i)
      sql += "('w" + std::to_string(i) + "', 'm.md', 1, 1, 'w', 'hw" + std::to_string(i) + "', 'm', 'web', 'WORK'), ";
    sql += "('h1', 'm.md', 1, 1, 'h', 'hh1', 'm', 'web', 'HOME'), ('h2', 'm.md', 1, 1, 'h', 'hh2', 'm', 'web', 'HOME'), "
           "('h3', 'm.md', 1, 1, 'h', 'hh3', 'm', 'web', 'HOME')";
    testing::exec(*memory_, sql);
    for (const auto& [name, tag] : {std::pair{"work", "WORK"}, std::pair{"home", "HOME"}}) {
      memory::vaults::VaultRules rules;
      rules.tags = {tag};
      ASSERT_TRUE(memory::vaults::create(*memory_, name, rules));
    }
    context_.memory_db = memory_;
    context_.vault = "work";
  }

  fs::path socket() const { return dir_.path() / ".orv" / "daemon.sock"; }
  ContextSources here() const { return ContextSources{.working_folder = dir_.path() / "here", .search = {}}; }

  testing::TempDir dir_;
  testing::EnvGuard env_;
  db::DatabasePtr memory_;
  ServerContext context_;
};

TEST_F(CallContext, MemoriesKeepTheCallersVaultOnlyAndAtMostFive) {
  // Home chunks rank first and in between: a filter that cut before it
  // filtered would leave the work caller with fewer than five.
  const json rows = json::array({hit("h1", 0.99), hit("w1", 0.9), hit("h2", 0.8), hit("w2", 0.7), hit("w3", 0.6),
                                 hit("h3", 0.5), hit("w4", 0.4), hit("w5", 0.3), hit("w6", 0.2), hit("w7", 0.1)});
  DaemonStandIn daemon(socket(), rows);

  auto got = call_context(context_, "what is planned", here());
  ASSERT_TRUE(got);
  const json expected = json::array({
      {{"path", "notes/w1.md"}, {"score", 0.9}, {"text", "about w1"}},
      {{"path", "notes/w2.md"}, {"score", 0.7}, {"text", "about w2"}},
      {{"path", "notes/w3.md"}, {"score", 0.6}, {"text", "about w3"}},
      {{"path", "notes/w4.md"}, {"score", 0.4}, {"text", "about w4"}},
      {{"path", "notes/w5.md"}, {"score", 0.3}, {"text", "about w5"}},
  });
  EXPECT_EQ((*got)["memories"], expected);
  ASSERT_EQ(daemon.requests().size(), 1u);
  EXPECT_EQ(daemon.requests()[0]["cmd"], "search");
  EXPECT_EQ(daemon.requests()[0]["payload"], json({{"query", "what is planned"}, {"top_k", 50}}));

  // The same question from the same place is answered from the prompt
  // cache, which must hold every vault's hits: the home caller gets its own.
  context_.vault = "home";
  auto home = call_context(context_, "what is planned", here());
  ASSERT_TRUE(home);
  EXPECT_EQ(daemon.requests().size(), 1u);
  ASSERT_EQ((*home)["memories"].size(), 3u);
  for (const auto& [i, id] : {std::pair{0, "h1"}, std::pair{1, "h2"}, std::pair{2, "h3"}})
    EXPECT_EQ((*home)["memories"][i]["path"], std::string("notes/") + id + ".md");

  // A vault memory.db does not know discloses nothing.
  context_.vault = "portable";
  auto unknown = call_context(context_, "what is planned", here());
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["memories"], json::array());
}

TEST_F(CallContext, NoSearchNoDaemonOrNoScoreGivesWhatItCan) {
  // No daemon listening: the search fails and the list is empty.
  for (const char* query : {"anything", "", "  \t"}) {
    auto got = call_context(context_, query, here());
    ASSERT_TRUE(got) << query;
    EXPECT_EQ((*got)["memories"], json::array()) << query;
  }
  {
    // A blank query never reaches the daemon, nor does a client whose
    // transport drops the context.
    DaemonStandIn daemon(socket(), json::array({hit("w1", 0.5)}));
    ASSERT_TRUE(call_context(context_, " ", here()));
    context_.profile = "memory";
    auto held_back = call_context(context_, "anything", here());
    ASSERT_TRUE(held_back);
    EXPECT_EQ((*held_back)["memories"], json::array());
    EXPECT_TRUE(daemon.requests().empty());
    context_.profile = "full";
  }
  // A score that is not a finite number is written as null.
  ContextSources sources = here();
  sources.search = [](std::string_view, std::size_t, const std::optional<std::string>&,
                      const std::optional<std::string>&) -> Result<memory_cache::Hits> {
    memory_cache::Hits hits(2);
    hits[0].chunk_id = "w1";
    hits[0].path = "a.md";
    hits[0].text = "nan";
    hits[0].score = std::nan("");
    hits[1].chunk_id = "w2";
    hits[1].path = "b.md";
    hits[1].text = "inf";
    hits[1].score = HUGE_VAL;
    return hits;
  };
  auto got = call_context(context_, "scores", sources);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["memories"], json::parse(R"([{"path":"a.md","score":null,"text":"nan"},
                                                {"path":"b.md","score":null,"text":"inf"}])"));
}

TEST_F(CallContext, WorkspaceSummaryGoesToFullClientsOnly) {
  dir_.write("workspace/MEMORY.md", "standing note 417");
  for (const auto& [profile, shown] : {std::pair{"full", true}, std::pair{"dev", false},
                                       std::pair{"memory", false}, std::pair{"custom", false}}) {
    context_.profile = profile;
    auto got = call_context(context_, "", here());
    ASSERT_TRUE(got) << profile;
    const std::string summary = (*got)["workspace_summary"].get<std::string>();
    if (shown) {
      EXPECT_NE(summary.find("### MEMORY.md\nstanding note 417"), std::string::npos) << summary;
      EXPECT_NE(summary.find("[TOOLS.md: missing]"), std::string::npos) << summary;
    } else {
      EXPECT_EQ(summary, "") << profile;
    }
  }
  // A file the renderer cannot read as text leaves the summary empty.
  context_.profile = "full";
  dir_.write("workspace/MEMORY.md", std::string("\xff\xfe bad", 6));
  auto got = call_context(context_, "", here());
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["workspace_summary"], "");
}

TEST_F(CallContext, PresenceIsTheWorkingFolderOrNoContextAtAll) {
  auto got = call_context(context_, "", here());
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["presence"], json({{"activity_type", nullptr},
                                      {"cwd", (dir_.path() / "here").string()},
                                      {"git_branch", nullptr},
                                      {"project_name", "here"}}));

  const fs::path repo = dir_.path() / "repo";
  fs::create_directories(repo);
  const std::string git = "cd '" + repo.string() + "' && GIT_CONFIG_NOSYSTEM=1 HOME='" + repo.string() +
                          "' git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=fix-login ";
  if (std::system((git + "init -q && " + git + "commit -q --allow-empty -m one").c_str()) == 0) {
    auto in_repo = call_context(context_, "", ContextSources{.working_folder = repo, .search = {}});
    ASSERT_TRUE(in_repo);
    EXPECT_EQ((*in_repo)["presence"]["git_branch"], "fix-login");
    EXPECT_EQ((*in_repo)["presence"]["activity_type"], "Debugging");
    EXPECT_EQ((*in_repo)["presence"]["project_name"], "repo");
  }

  // A folder that is gone (or never was) gives no context at all.
  for (const fs::path& gone : {dir_.path() / "gone", fs::path()})
    EXPECT_EQ(call_context(context_, "q", ContextSources{.working_folder = gone, .search = {}}), std::nullopt)
        << gone;
}

TEST(AttachContext, OnlyObjectsTakeItAndAnOldOneIsReplaced) {
  const json added = {{"memories", json::array()}};
  const std::pair<json, json> cases[] = {
      {json::object(), {{"context", added}}},
      {{{"content", 1}}, {{"content", 1}, {"context", added}}},
      {{{"context", "theirs"}, {"z", 2}}, {{"context", added}, {"z", 2}}},
      {json::array({1}), json::array({1})},
      {json("text"), json("text")},
      {json(nullptr), json(nullptr)},
  };
  for (const auto& [before, after] : cases) {
    json result = before;
    attach_context(result, added);
    EXPECT_EQ(result, after) << before.dump();
  }
}

}  // namespace
}  // namespace orv::mcp_server
