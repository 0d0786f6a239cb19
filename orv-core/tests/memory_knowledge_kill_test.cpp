// The write passes of the memory knowledge layer killed with SIGKILL at
// seeded random points: a reconcile of new facts, a near-duplicate scan,
// an exact-duplicate absorb and a contradiction resolve, each over a
// fixture of a few hundred facts. After every kill memory.db holds either
// nothing of the pass or all of it, every hidden chunk is wholly hidden
// (member row, `invalid_at` and class together), and a fresh run of the
// same pass ends with the state of a pass that was never cut.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/contradiction_queue.h"
#include "memory/fact_scan.h"
#include "support/kill_child.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using orv::testing::copy_db;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFacts = 300;  // facts (or pairs) per fixture
constexpr int kKills = 30;

enum Phase { kReconcile, kScan, kAbsorb, kResolve, kPhases };
constexpr std::array<const char*, kPhases> kPhaseNames = {"reconcile", "scan", "absorb", "resolve"};

// A word of letters only (no digits, so no value signature), unique per
// (i, k), at least three bytes.
std::string word(int i, int k) {
  std::string out = "w";
  out += static_cast<char>('a' + k);
  do {
    out += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i > 0);
  return out;
}

std::string words(int i) {
  return word(i, 0) + " " + word(i, 1) + " " + word(i, 2) + " " + word(i, 3);
}

// Eight floats, the first one 1: every pair's vectors are equal.
std::vector<std::byte> unit_blob() {
  std::array<float, 8> v{1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::byte> out(sizeof v);
  std::memcpy(out.data(), v.data(), sizeof v);
  return out;
}

Status add_chunk(db::Connection& c, const std::string& id, const std::string& path, int line,
                 const std::string& text, const std::string& scope, const char* model) {
  auto n = c.execute(
      "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, "
      "created_at) "
      "VALUES (?1, ?2, ?3, ?3, ?4, 'h', 'm', ?5, '2025-01-01 00:00:00')",
      id, path, line, text, scope);
  if (!n) return fail(n.error());
  if (!model) return {};
  const auto blob = unit_blob();
  auto e =
      c.execute("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)",
                id, std::span<const std::byte>(blob), std::string_view(model));
  if (!e) return fail(e.error());
  return {};
}

// The fixture of one pass.
Status fill(db::Connection& c, Phase phase) {
  if (auto s = memory::fact_groups::ensure_dedup_tables(c); !s) return s;
  if (auto s = memory::contradictions::ensure_tables(c); !s) return s;
  for (int i = 0; i < kFacts; ++i) {
    const std::string n = std::to_string(i);
    Status s;
    switch (phase) {
      case kReconcile: {
        // Each new fact's only neighbour is its own old value: one model
        // per pair keeps the vector search to the pair.
        const std::string model = "m" + n;
        s = add_chunk(c, "n" + n, "memory/new.md", i, words(i) + " now", "web", model.c_str());
        if (s)
          s = add_chunk(c, "e" + n, "memory/old.md", i, words(i) + " before", "web", model.c_str());
        break;
      }
      case kScan:
        s = add_chunk(c, "a" + n, "memory/scan.md", i, words(i), "web", "m");
        if (s)
          s = add_chunk(c, "b" + n, "memory/scan.md", kFacts + i, words(i) + " again", "web", "m");
        break;
      case kAbsorb:
        s = add_chunk(c, "x" + n, "memory/imports/chatgpt/x.md", i, words(i), "import:chatgpt",
                      nullptr);
        if (s) s = add_chunk(c, "y" + n, "memory/y.md", i, words(i), "web", nullptr);
        break;
      case kResolve: {
        s = add_chunk(c, "ri" + n, "memory/imports/chatgpt/r.md", i, words(i) + " is cheap",
                      "import:chatgpt", nullptr);
        if (s) s = add_chunk(c, "rn" + n, "memory/r.md", i, words(i) + " is dear", "web", nullptr);
        if (s) {
          auto q = c.execute(
              "INSERT INTO memory_contradictions (import_chunk_id, native_chunk_id, slot, "
              "import_value, "
              "native_value, import_text, native_text, import_scope, native_scope, cosine, status) "
              "VALUES (?1, ?2, 'Rent', 'cheap', 'dear', ?3, ?4, 'import:chatgpt', 'web', 0.9, "
              "'open')",
              "ri" + n, "rn" + n, words(i) + " is cheap", words(i) + " is dear");
          if (!q) s = fail(q.error());
        }
        break;
      }
      case kPhases:
        break;
    }
    if (!s) return s;
  }
  return {};
}

// The reconcile's answer: every new fact replaces its neighbour.
std::string reconcile_answer() {
  std::string out = "[";
  for (int i = 1; i <= kFacts; ++i)
    out += fmt::format(R"({}{{"fact":{},"action":"UPDATE","target":"{}a","importance":6}})",
                       i > 1 ? "," : "", i, i);
  return out + "]";
}

// What a pass may change, without its clock times.
std::vector<std::string> snapshot(const fs::path& file) {
  auto db = testing::open_core(file);
  std::vector<std::string> rows;
  for (const char* sql :
       {"SELECT 'chunk ' || id || '|' || IFNULL(importance, '-') || '|' || (invalid_at IS NOT "
        "NULL) || '|' || "
        "IFNULL(invalid_class, '-') || '|' || (superseded_at IS NOT NULL) || '|' || "
        "IFNULL(chunk_tag, '-') "
        "FROM memory_chunks ORDER BY id",
        "SELECT 'group ' || chunk_id || '|' || group_id || '|' || is_canonical || '|' || "
        "IFNULL(superseded_by, '-') || '|' || reason FROM memory_fact_groups ORDER BY chunk_id",
        "SELECT 'queue ' || id || '|' || status || '|' || (resolved_at IS NOT NULL) FROM "
        "memory_contradictions "
        "ORDER BY id",
        "SELECT 'checked ' || chunk_id FROM memory_dedup_checked ORDER BY chunk_id"})
    for (auto& row : testing::texts(*db, sql)) rows.push_back(std::move(row));
  return rows;
}

// Chunks that are hidden by halves: a superseded member row, `invalid_at`
// and a class come together or not at all.
std::vector<std::string> half_hidden(const fs::path& file) {
  auto db = testing::open_core(file);
  return testing::texts(
      *db,
      "SELECT c.id FROM memory_chunks c WHERE NOT ("
      "EXISTS (SELECT 1 FROM memory_fact_groups g WHERE g.chunk_id = c.id AND g.is_canonical = 0 "
      "AND g.reason != 'near_dup') = (c.invalid_at IS NOT NULL) "
      "AND (c.invalid_at IS NOT NULL) = (c.invalid_class IS NOT NULL)) ORDER BY c.id");
}

class KnowledgeKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"ORV_MEMORY_EXTRACTION_MODEL", "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_PROJECT_PATH",
          "ORV_RECONCILE_ENABLED", "DEBUG", "ORT_DYLIB_PATH"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", tmp_.path().c_str());
    env_.set("HOME", tmp_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    env_.set("ORV_ANTHROPIC_BASE_URL", standin_.base_url().c_str());
    env_.set("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    env_.set("ORV_RECONCILE_MAX_PER_CYCLE", "1000");
    auto reply = testing::anthropic_text(reconcile_answer());
    reply.sticky = true;
    standin_.queue(reply);
  }

  fs::path pristine(Phase p) const {
    return tmp_.path() / (std::string("pristine-") + kPhaseNames[p] + ".db");
  }
  fs::path work() const { return tmp_.path() / "memory.db"; }

  void build(Phase p) {
    auto db = db::Database::new_memory(pristine(p).string());
    ASSERT_TRUE(db) << db.error().chain();
    auto filled = (*db)->with([&](db::Connection& c) -> Status {
      if (auto b = c.execute_batch("BEGIN"); !b) return b;
      if (auto s = fill(c, p); !s) return s;
      return c.execute_batch("COMMIT");
    });
    ASSERT_TRUE(filled) << filled.error().chain();
  }

  Result<process::Child> start(Phase p) {
    std::vector<std::string> argv = {ORV_KNOWLEDGE_CHILD_BIN, work().string(), kPhaseNames[p]};
    if (p == kReconcile) argv.push_back("memory/new.md");
    if (p == kAbsorb) argv.push_back("memory/imports/chatgpt/x.md");
    if (p == kResolve) argv.push_back("1");
    return testing::start_announced(argv);
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
  testing::LlmStandin standin_;
};

TEST_F(KnowledgeKill, AKilledWritePassLeavesAllOrNothingAndTheNextRunCompletes) {
  std::array<std::vector<std::string>, kPhases> before;
  std::array<std::vector<std::string>, kPhases> after;
  std::vector<testing::KillDelays> delays;
  for (int p = 0; p < kPhases; ++p) {
    SCOPED_TRACE(kPhaseNames[p]);
    ASSERT_NO_FATAL_FAILURE(build(Phase(p)));
    before[p] = snapshot(pristine(Phase(p)));
    copy_db(pristine(Phase(p)), work());
    const auto run = testing::run_to_end(start(Phase(p)));
    ASSERT_TRUE(run.out) << "the uncut pass";
    after[p] = snapshot(work());
    ASSERT_NE(after[p], before[p]) << "the pass changed nothing";
    ASSERT_EQ(half_hidden(work()), std::vector<std::string>{});
    delays.emplace_back(run.took, 20260301u + static_cast<std::uint32_t>(p));
  }

  for (int kill = 0; kill < kKills; ++kill) {
    const Phase p = Phase(kill % kPhases);
    SCOPED_TRACE(fmt::format("kill {} of a {}", kill, kPhaseNames[p]));
    copy_db(pristine(p), work());
    auto child = start(p);
    ASSERT_TRUE(child) << child.error().chain();
    std::string err;
    auto killed = delays[p].kill(*child, &err);
    ASSERT_TRUE(killed) << killed.error().chain();

    const auto cut = snapshot(work());
    EXPECT_TRUE(cut == before[p] || cut == after[p]) << "a pass left half of its writes\n" << err;
    EXPECT_EQ(half_hidden(work()), std::vector<std::string>{});

    const auto rerun = testing::run_to_end(start(p));
    ASSERT_TRUE(rerun.out) << "the run after the kill";
    EXPECT_EQ(snapshot(work()), after[p]);
    if (HasFailure()) break;
  }
  int interrupted = 0;
  for (const auto& d : delays) interrupted += d.interrupted();
  // The delays span a whole pass, so most kills cut one.
  EXPECT_GE(interrupted, 10);
}

}  // namespace
}  // namespace orv
