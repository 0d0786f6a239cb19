// `orv-core mem circle-apply` killed with SIGKILL at seeded random points.
// After every kill the ledger still reads, holds every delta of every apply
// that answered before, and no temporary file of the killed writer remains
// in the circle's folder once the next apply has run; that next apply ends
// with the store and chunks of the whole ledger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "memory/sync.h"
#include "support/kill_child.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kKills = 12;
constexpr int kDeltasPerBatch = 40;

json batch_of(int round) {
  json deltas = json::array();
  for (int i = 0; i < kDeltasPerBatch; ++i) {
    const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
    deltas.push_back({{"id", id}, {"seq", round * kDeltasPerBatch + i}, {"op", "add"}, {"at", round},
                      {"contributor", "u1"}, {"fact", {{"id", "f" + id}, {"text", "fact " + id}}}});
  }
  return {{"circle_id", "kill"}, {"name", "Kill"}, {"deltas", std::move(deltas)}};
}

class MemCircleKill : public ::testing::Test {
 protected:
  RunOptions options() const {
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    return o;
  }
  Result<process::Child> start(const json& request) const {
    process::SpawnOptions o = orv_spawn_options({"mem", "circle-apply", "--stdin-json"}, options());
    o.in = process::Stdio::pipe;
    o.register_child = true;
    auto child = process::spawn(o);
    if (!child) return child;
    const std::string text = request.dump();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(child->stdin_fd(), text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    child->close_stdin();
    return child;
  }
  fs::path folder() const { return dir_.path() / ".orv/workspace/memory/imports/circle/kill"; }
  std::set<std::string> ledger_ids() const {
    std::set<std::string> out;
    const json ledger = json::parse(read_file(folder() / "ledger.json"));
    for (const auto& [id, delta] : ledger["deltas"].items()) out.insert(id);
    return out;
  }

  TempDir dir_;
};

TEST_F(MemCircleKill, EveryAcknowledgedDeltaSurvivesAKill) {
  // A whole apply, timed, sets the bound of the kill delays.
  const auto t0 = std::chrono::steady_clock::now();
  auto first = start(batch_of(0));
  ASSERT_TRUE(first) << first.error().chain();
  auto out = first->wait_with_output();
  ASSERT_TRUE(out && out->status.success()) << (out ? out->err : out.error().chain());
  KillDelays delays(std::chrono::steady_clock::now() - t0, 20261229);

  std::set<std::string> acknowledged;
  for (int i = 0; i < kDeltasPerBatch; ++i) acknowledged.insert("r0-" + std::to_string(i));
  int round = 1;
  for (int kill = 0; kill < kKills; ++kill, round += 2) {
    SCOPED_TRACE(kill);
    auto victim = start(batch_of(round));
    ASSERT_TRUE(victim) << victim.error().chain();
    auto killed = delays.kill(*victim);
    ASSERT_TRUE(killed) << killed.error().chain();
    if (!*killed) {
      for (int i = 0; i < kDeltasPerBatch; ++i) acknowledged.insert("r" + std::to_string(round) + "-" + std::to_string(i));
    }
    const std::set<std::string> after_kill = ledger_ids();
    for (const std::string& id : acknowledged) ASSERT_TRUE(after_kill.contains(id)) << id;

    // The next apply answers, over whatever the kill left.
    RunOptions o = options();
    o.input = batch_of(round + 1).dump();
    const RunResult next = run_orv({"mem", "circle-apply", "--stdin-json"}, o);
    ASSERT_EQ(next.code, 0) << next.out << next.err;
    for (int i = 0; i < kDeltasPerBatch; ++i) acknowledged.insert("r" + std::to_string(round + 1) + "-" + std::to_string(i));
    const std::set<std::string> ids = ledger_ids();
    for (const std::string& id : acknowledged) ASSERT_TRUE(ids.contains(id)) << id;
    EXPECT_EQ(json::parse(next.out)["facts"].get<std::size_t>(), ids.size());

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"ledger.json", "store.md"}));
  }
  EXPECT_GT(delays.interrupted(), 0);

  auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(memory) << memory.error().chain();
  // memory.db holds the last store written, whatever a kill cut short before.
  EXPECT_EQ(one(**memory, "SELECT content_hash FROM memory_files WHERE path = 'memory/imports/circle/kill/store.md'"),
            memory::sync::content_hash(read_file(folder() / "store.md")));
  EXPECT_NE(one(**memory, "SELECT count(*) FROM memory_chunks WHERE path = 'memory/imports/circle/kill/store.md'"),
            "0");
  EXPECT_EQ(one(**memory, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace orv::testing
