// The reconcile of new facts over a real memory.db with hand-made vectors,
// against the loopback LLM stand-in.
#include "memory/reconcile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"
#include "util/json_instances.h"

namespace orv::memory::reconcile {
namespace {

using nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Checks reconcile_new_facts from end to end by putting chunks and hand-made vectors into a real
// database, queuing a canned LLM reply, running one reconcile and then reading back the prompt
// sent and the rows written. The fixture's helpers follow that path: add and answer set up the
// input, run makes the call, and prompts, importance and groups show what came of it. Chunks on
// kLog are the new facts, while chunks on other paths can only appear as existing facts. A reply
// has to be queued before the run that needs it. The last tests call the answer parser, the prompt
// text clipper and the row reader directly, without an LLM.
constexpr std::size_t kWidth = 384;
constexpr const char* kLog = "memory/2026-01-10.md";

// A unit vector along `axis` (1..383): facts of different axes are
// unrelated; at_cosine of it gives a fact of the same subject.
std::vector<float> axis_vector(std::size_t axis) {
  // Exactly one component is 1, so the length is 1 and two different axes have a dot product of 0.
  // The axis has to stay below kWidth because the index is not checked.
  std::vector<float> v(kWidth, 0.0f);
  v[axis] = 1.0f;
  return v;
}

// The tests fill this with designated initialisers, which C++ accepts only in declaration order,
// so a new field must be placed where the existing calls still compile.
struct Chunk {
  std::string id{};
  std::string path = kLog;
  // Written to both start_line and end_line. Batches are taken in line order, so this decides
  // which fact gets number 1 in the prompt.
  int line = 1;
  std::string text{};
  // When absent, add writes no memory_embeddings row, and the chunk has no vector to be compared
  // by.
  std::optional<std::vector<float>> vector{};
  std::string scope = "web";
  // When absent, the prompt falls back to created_at, which add fixes at 2020-01-01 00:00:00, so
  // expected texts can hold a constant date.
  std::optional<std::string> valid_at{};
  int pinned = 0;
  // Left empty it is stored as NULL, which marks the chunk as not yet reconciled.
  std::optional<int> importance{};
  std::optional<std::string> invalid_at{};
  std::optional<std::string> invalid_class{};
  std::optional<std::string> tag{};
};

class ReconcileTest : public orv::testing::MemoryDbTest {
 protected:
  // The base set-up has to succeed first, since the rest relies on its directory and database. The
  // variables are then unset so that values from the developer's shell cannot change a test's
  // outcome.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    for (const char* name : {"ORV_RECONCILE_ENABLED", "ORV_RECONCILE_MAX_PER_CYCLE", "DEBUG", "ORT_DYLIB_PATH"}) env_.set(name, nullptr);
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
  }

  // The assertion at the end is fatal only for this helper: it returns from add, and the calling
  // test goes on with its next line.
  void add(const Chunk& ch) {
    auto done = db_->with([&](db::Connection& c) -> Status {
      auto n = c.execute(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, "
          "valid_at, pinned, importance, invalid_at, invalid_class, chunk_tag, created_at) VALUES "
          "(?1, ?2, ?3, ?3, ?4, 'h', 'm', ?5, ?6, ?7, ?8, ?9, ?10, ?11, '2020-01-01 00:00:00')",
          ch.id, ch.path, ch.line, ch.text, ch.scope, ch.valid_at, ch.pinned,
          ch.importance ? std::optional<std::int64_t>(*ch.importance) : std::nullopt, ch.invalid_at,
          ch.invalid_class, ch.tag);
      if (!n) return fail(n.error());
      if (!ch.vector) return {};
      // The blob holds the raw floats at four bytes each in the machine's own byte order, so a
      // vector of 384 becomes 1536 bytes.
      std::vector<std::byte> blob(ch.vector->size() * 4);
      std::memcpy(blob.data(), ch.vector->data(), blob.size());
      auto e = c.execute(
          "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, 'm')", ch.id,
          std::span<const std::byte>(blob));
      if (!e) return fail(e.error());
      return {};
    });
    ASSERT_TRUE(done) << done.error().chain();
  }

  void answer(const std::string& text) { standin_.queue(orv::testing::anthropic_text(text)); }

  // The path is fixed to kLog, so a chunk stored under another path is never part of the batch,
  // even though its importance is NULL too.
  Result<ReconcileReport> run() { return reconcile_new_facts(*db_, config_, kLog); }

  // The user text of each completion sent.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const auto& r : standin_.requests())
      out.push_back(json::parse(r.body)["messages"][0]["content"].get<std::string>());
    return out;
  }

  // NULL reads as "-", which tells a fact that is still waiting from one that was scored.
  std::string importance(const std::string& id) {
    return one(*db_, "SELECT IFNULL(importance, '-') FROM memory_chunks WHERE id = '" + id + "'");
  }

  // chunk_id|group_id|is_canonical|reason of every group row.
  std::vector<std::string> groups() {
    return texts(*db_,
                 "SELECT chunk_id || '|' || group_id || '|' || is_canonical || '|' || reason FROM "
                 "memory_fact_groups ORDER BY chunk_id");
  }

  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

// Follows one UPDATE through all its effects: the older fact is closed and grouped under the new
// one, the new one takes over its tag, and the cache is emptied.
TEST_F(ReconcileTest, UpdateReplacesTheOlderValueAndStoresTheImportance) {
  add({.id = "n1",
       .text = "The dog   is called\nRex",
       .vector = axis_vector(1),
       .valid_at = "2026-01-10 09:00:00"});
  add({.id = "e1",
       .path = "memory/2025-05-01.md",
       .text = "The dog is called Max",
       .vector = orv::testing::at_cosine(axis_vector(1), 0.9),
       .valid_at = "2025-05-01",
       .tag = "PREF"});
  // At cosine 0.5 this fact is missing from the prompt expected below, while e1 at 0.9 is listed,
  // so the similarity cut-off lies between the two.
  add({.id = "far",
       .path = "memory/2025-05-02.md",
       .text = "Tea at noon",
       .vector = orv::testing::at_cosine(axis_vector(1), 0.5)});
  // The count near the end of the test shows whether recording the replacement emptied this table.
  exec(*db_, "INSERT INTO memory_cache VALUES ('k', '[]', '2999-01-01')");
  // The reply tests tolerance as well: prose and a code fence surround the array, the action is in
  // lower case, the target has blanks around it, and the importance is not an integer.
  answer(
      "Here you go:\n```json\n[{\"fact\": 1, \"action\": \"update\", \"target\": \" 1a \", "
      "\"importance\": 7.5}]\n```");

  auto report = run();
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(*report, (ReconcileReport{.added = 0, .superseded = 1, .duplicates = 0, .scored = 1}));

  const auto sent = prompts();
  ASSERT_EQ(sent.size(), 1u);
  // The stored text has three blanks and a line break, shown here as single blanks, and 2026-01-10
  // 09:00:00 is cut to its first ten characters.
  EXPECT_EQ(sent[0],
            "NEW FACT 1 [2026-01-10]: The dog is called Rex\n"
            "  EXISTING 1a [2025-05-01]: The dog is called Max\n"
            "\n"
            "Decide the action and importance for each NEW fact. JSON array only.");
  const std::string system = json::parse(standin_.requests()[0].body)["system"].get<std::string>();
  EXPECT_NE(system.find("\"importance\""), std::string::npos) << system;

  // The group is named after the surviving fact, which is a member of its own group with
  // is_canonical 1.
  EXPECT_EQ(groups(), (std::vector<std::string>{"e1|n1|0|reconcile: value update",
                                                "n1|n1|1|reconcile: value update"}));
  // The old fact's superseded_at is the new fact's valid_at, not the time of the run.
  EXPECT_EQ(one(*db_,
                "SELECT (invalid_at IS NOT NULL) || '|' || invalid_class || '|' || "
                "superseded_at FROM memory_chunks WHERE id = 'e1'"),
            "1|replaced|2026-01-10 09:00:00");
  // 7.5 is neither rounded nor cut to 7: a number that is not an integer counts as no importance
  // and gives the default 4.
  EXPECT_EQ(importance("n1"), "4");
  // n1 was stored without a tag, so PREF can only have come from the fact it replaced.
  EXPECT_EQ(one(*db_, "SELECT chunk_tag FROM memory_chunks WHERE id = 'n1'"), "PREF");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");

  // Scored facts are not offered again.
  report = run();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, ReconcileReport{});
  // Still one request after two runs: with nothing waiting, the second run returned before asking
  // the LLM.
  EXPECT_EQ(standin_.requests().size(), 1u);
}

// n1 and n2 are closer to each other (0.95) than many true matches, yet neither may be offered as
// the other's target, because both are still undecided.
TEST_F(ReconcileTest, BatchMatesAndHiddenChunksAreNeverShownAsExisting) {
  add({.id = "n1", .line = 1, .text = "Deploys go to Fly", .vector = axis_vector(2)});
  add({.id = "n2",
       .line = 2,
       .text = "Deploys go to Fly.io",
       .vector = orv::testing::at_cosine(axis_vector(2), 0.95)});
  // Close enough to be listed at 0.9, so it is the invalid_at that keeps it out of the prompt.
  add({.id = "old",
       .path = "memory/2025-01-01.md",
       .text = "Deploys go to Heroku",
       .vector = orv::testing::at_cosine(axis_vector(2), 0.9),
       .invalid_at = "2025-06-01 00:00:00",
       .invalid_class = "replaced"});
  // This parses as an array but holds no verdict, which counts as an error and not as a decision
  // to leave the facts alone.
  answer("[]");

  auto report = run();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "reconcile: no parseable verdicts in LLM output (2 chars)");
  const auto sent = prompts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            "NEW FACT 1 [2020-01-01]: Deploys go to Fly\n"
            "  (no similar existing facts)\n"
            "\n"
            "NEW FACT 2 [2020-01-01]: Deploys go to Fly.io\n"
            "  (no similar existing facts)\n"
            "\n"
            "Decide the action and importance for each NEW fact. JSON array only.");
  // With the importance still NULL, both facts are offered again by the next run.
  EXPECT_EQ(importance("n1"), "-");
  EXPECT_EQ(importance("n2"), "-");
  EXPECT_TRUE(groups().empty());
}

// A refused replacement drops only the supersession. The verdict's importance is still stored,
// otherwise the same fact would be offered, and refused, on every run.
TEST_F(ReconcileTest, PinnedTargetsAndBackwardsImportsAreRefusedButScored) {
  // SetUp unset this variable; the refusal lines read from stderr below are expected with it set.
  env_.set("DEBUG", "");
  // Each new fact sees one existing fact of its own subject.
  add({.id = "i1",
       .line = 1,
       .text = "Office wifi is guest-net",
       .vector = axis_vector(3),
       .scope = "import:chatgpt",
       .valid_at = "2023-04-01"});
  // Dated 59 days before the stored rent of 2023-03-01, which is too far back for an import to
  // replace it.
  add({.id = "i2",
       .line = 2,
       .text = "Rent is 900",
       .vector = axis_vector(4),
       .scope = "import:chatgpt",
       .valid_at = "2023-01-01"});
  // Also older than the stored rent, but by only 14 days, and it is accepted. The check against
  // backwards imports therefore leaves some slack, and these two dates lie on either side of it.
  add({.id = "i3",
       .line = 3,
       .text = "Rent is 950",
       .vector = axis_vector(4),
       .scope = "import:chatgpt",
       .valid_at = "2023-02-15"});
  add({.id = "pin",
       .path = "MEMORY.md",
       .text = "Office wifi is corp-net",
       .vector = orv::testing::at_cosine(axis_vector(3), 0.9),
       .pinned = 1});
  add({.id = "rent",
       .path = "memory/2023-03-01.md",
       .text = "Rent is 1000",
       .vector = orv::testing::at_cosine(axis_vector(4), 0.9),
       .valid_at = "2023-03-01 08:00:00"});
  answer(R"([{"fact":1,"action":"UPDATE","target":"1a","importance":9},
             {"fact":2,"action":"UPDATE","target":"2a","importance":0},
             {"fact":3,"action":"UPDATE","target":"3a","importance":42}])");

  ::testing::internal::CaptureStderr();
  auto report = run();
  // The capture is ended before the first assertion, because a fatal failure returns from the test
  // and would leave stderr captured for the tests after it.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report) << report.error().chain();
  // Three verdicts were scored but only the one from i3 replaced anything.
  EXPECT_EQ(*report, (ReconcileReport{.added = 0, .superseded = 1, .duplicates = 0, .scored = 3}));
  EXPECT_NE(err.find("[reconcile] refusing to supersede pinned chunk pin\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[reconcile] refusing backwards supersession: import i2 is older than rent\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("import i3"), std::string::npos) << err;

  // The refused pairs leave no group rows at all, not even for the new fact.
  EXPECT_EQ(groups(), (std::vector<std::string>{"i3|i3|1|reconcile: value update",
                                                "rent|i3|0|reconcile: value update"}));
  EXPECT_EQ(one(*db_, "SELECT IFNULL(invalid_at, 'live') FROM memory_chunks WHERE id = 'pin'"),
            "live");
  EXPECT_EQ(importance("i1"), "9");
  // The answer's 0 is raised to 1, and the 42 for i3 is lowered to 10.
  EXPECT_EQ(importance("i2"), "1");
  EXPECT_EQ(importance("i3"), "10");
}

TEST_F(ReconcileTest, NoopKeepsTheBetterOfThePairAndHidesTheOther) {
  // n1 (native) repeats an imported fact: n1 wins. n2 repeats a native fact
  // with as many distinct words: the stored one stays.
  add({.id = "n1", .line = 1, .text = "Allergic to peanuts", .vector = axis_vector(5)});
  // Carries a tag while its stored twin has none, so the test can see the tag move to the survivor
  // even when the new fact is the one hidden.
  add({.id = "n2",
       .line = 2,
       .text = "Standup is at nine",
       .vector = axis_vector(6),
       .tag = "FACT"});
  add({.id = "imp",
       .path = "memory/imports/chatgpt/a.md",
       .text = "allergic to peanuts!",
       .vector = orv::testing::at_cosine(axis_vector(5), 0.97),
       .scope = "import:chatgpt",
       .tag = "HEALTH"});
  // Has the default scope, as n2 does, and the same four distinct words, so neither origin nor
  // word count decides and the tie goes to the stored fact.
  add({.id = "nat",
       .path = "memory/2025-02-02.md",
       .text = "standup is at nine",
       .vector = orv::testing::at_cosine(axis_vector(6), 0.97)});
  // The second verdict gives no importance and so gets the default 4.
  answer(R"([{"fact":1,"action":"noop","target":"1a","importance":10},
             {"fact":2,"action":"NOOP","target":"2a"}])");

  auto report = run();
  ASSERT_TRUE(report) << report.error().chain();
  // Each NOOP counts as one duplicate whichever side was hidden, and both new facts count as
  // scored.
  EXPECT_EQ(*report, (ReconcileReport{.added = 0, .superseded = 0, .duplicates = 2, .scored = 2}));
  EXPECT_EQ(groups(), (std::vector<std::string>{
                          "imp|n1|0|reconcile: duplicate", "n1|n1|1|reconcile: duplicate",
                          "n2|nat|0|reconcile: duplicate", "nat|nat|1|reconcile: duplicate"}));
  EXPECT_EQ(texts(*db_,
                  "SELECT id || '|' || IFNULL(invalid_class, 'live') || '|' || "
                  "IFNULL(chunk_tag, '-') FROM memory_chunks ORDER BY id"),
            (std::vector<std::string>{"imp|duplicate|HEALTH", "n1|live|HEALTH", "n2|duplicate|FACT",
                                      "nat|live|FACT"}));
  // The hidden new fact still has its importance.
  EXPECT_EQ(importance("n2"), "4");
}

// The first verdict can be written in full and only the second fails, so whatever remains of n1 or
// e1 afterwards would show that the verdicts do not share one transaction. The group table is
// created up front because a trigger needs an existing table.
TEST_F(ReconcileTest, AFailedWriteKeepsNoVerdictOfTheCall) {
  add({.id = "n1", .line = 1, .text = "Car is blue", .vector = axis_vector(7)});
  add({.id = "n2", .line = 2, .text = "Bike is red", .vector = axis_vector(8)});
  add({.id = "e1",
       .path = "memory/a.md",
       .text = "Car is green",
       .vector = orv::testing::at_cosine(axis_vector(7), 0.9)});
  add({.id = "e2",
       .path = "memory/a.md",
       .text = "Bike is black",
       .vector = orv::testing::at_cosine(axis_vector(8), 0.9)});
  // This row has to survive the failed call, which shows that clearing the cache is undone along
  // with the rest.
  exec(*db_, "INSERT INTO memory_cache VALUES ('k', '[]', '2999-01-01')");
  // The second recording fails once its writes have begun.
  exec(*db_,
       "CREATE TABLE IF NOT EXISTS memory_fact_groups (chunk_id TEXT PRIMARY KEY, group_id TEXT "
       "NOT NULL, is_canonical INTEGER NOT NULL DEFAULT 0, superseded_by TEXT, reason TEXT NOT "
       "NULL DEFAULT 'near_dup', created_at TEXT DEFAULT (datetime('now')));"
       "CREATE TRIGGER refuse_e2 BEFORE INSERT ON memory_fact_groups WHEN NEW.chunk_id = 'e2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const char* verdicts = R"([{"fact":1,"action":"UPDATE","target":"1a","importance":6},
                             {"fact":2,"action":"UPDATE","target":"2a","importance":6}])";
  answer(verdicts);

  auto report = run();
  ASSERT_FALSE(report);
  // The trigger's own message must still be found in the error chain, so the cause is not lost
  // under added context.
  EXPECT_NE(report.error().chain().find("refused"), std::string::npos) << report.error().chain();
  // The pair n1 and e1 had been accepted before the failure, so an empty list here means its group
  // rows were rolled back.
  EXPECT_TRUE(groups().empty());
  EXPECT_EQ(texts(*db_,
                  "SELECT id || '|' || IFNULL(importance, '-') || '|' || "
                  "IFNULL(invalid_at, 'live') FROM memory_chunks ORDER BY id"),
            (std::vector<std::string>{"e1|-|live", "e2|-|live", "n1|-|live", "n2|-|live"}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");

  // The batch is taken again, whole.
  exec(*db_, "DROP TRIGGER refuse_e2");
  // The first reply was used up by the failed run, so the same verdicts are queued again.
  answer(verdicts);
  report = run();
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(*report, (ReconcileReport{.added = 0, .superseded = 2, .duplicates = 0, .scored = 2}));
  ASSERT_EQ(prompts().size(), 2u);
  // Equal prompts prove that the failed call left nothing behind: the same facts wait, in the same
  // order, with the same neighbours.
  EXPECT_EQ(prompts()[0], prompts()[1]);
}

// Without the table the batch cannot be loaded. The run must report that instead of treating it as
// nothing waiting, which would be a successful all-zero report.
TEST_F(ReconcileTest, AnUnreadableBatchIsAnErrorAndAsksNothing) {
  exec(*db_, "DROP TABLE memory_chunks");
  EXPECT_FALSE(run());
  EXPECT_TRUE(standin_.requests().empty());
}

// The chunk has no vector, so the case also shows that a fact without one still reaches the LLM
// call.
TEST_F(ReconcileTest, AFailedCompletionIsAnErrorWithItsContext) {
  add({.id = "n1", .text = "Car is blue"});
  standin_.queue(orv::testing::status_reply(500, R"({"error":"down"})"));
  auto report = run();
  ASSERT_FALSE(report);
  // Only the start of the chain is compared, since the text after the context comes from the
  // layers below.
  EXPECT_TRUE(report.error().chain().starts_with("reconcile llm_completion: "))
      << report.error().chain();
  EXPECT_EQ(importance("n1"), "-");
}

TEST_F(ReconcileTest, SwitchesProviderAndBatchSize) {
  // One fact more than the default batch of 20, so a capped batch can be told from a complete one.
  // The ids would sort as n1, n10, n11, while the line numbers give the true order.
  for (int i = 1; i <= 21; ++i)
    add({.id = "n" + std::to_string(i), .line = i, .text = "fact number " + std::to_string(i)});
  struct Case {
    const char* enabled;
    const char* provider;
    const char* max;
    std::size_t facts_sent;  // 0: no call
  };
  // The match on the switch is exact, so "FALSE" leaves reconciling on while "false" turns it off.
  // A maximum of "0" or "abc" falls back to 20, and "21" shows that the default is not an upper
  // limit.
  const Case cases[] = {
      {nullptr, "anthropic", nullptr, 20}, {"FALSE", "anthropic", nullptr, 20},
      {"false", "anthropic", nullptr, 0},  {"0", "anthropic", nullptr, 0},
      {"off", "anthropic", nullptr, 0},    {"no", "anthropic", nullptr, 0},
      {"1", "heuristic", nullptr, 0},      {nullptr, "anthropic", "0", 20},
      {nullptr, "anthropic", "abc", 20},   {nullptr, "anthropic", "3", 3},
      {nullptr, "anthropic", "21", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.enabled ? c.enabled : "<unset>") + " " + c.provider + " " +
                 (c.max ? c.max : "<unset>"));
    // Drops the requests recorded for the previous case, so that the checks below see this case's
    // prompt alone.
    standin_.reset();
    env_.set("ORV_RECONCILE_ENABLED", c.enabled);
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", c.provider);
    env_.set("ORV_RECONCILE_MAX_PER_CYCLE", c.max);
    // A reply without brackets makes the run fail before any importance is written, so all 21
    // facts are still waiting when the next case starts.
    answer("no verdicts here");
    auto report = run();
    const auto sent = prompts();
    // Being switched off is a success with an all-zero report, not an error.
    if (c.facts_sent == 0) {
      ASSERT_TRUE(report) << report.error().chain();
      EXPECT_EQ(*report, ReconcileReport{});
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(),
              "reconcile: no parseable verdicts in LLM output (16 chars)");
    ASSERT_EQ(sent.size(), 1u);
    std::size_t blocks = 0;
    // The search is case-sensitive, so the "NEW fact" in the closing instruction is not counted as
    // a block.
    for (auto at = sent[0].find("NEW FACT "); at != std::string::npos;
         at = sent[0].find("NEW FACT ", at + 1))
      ++blocks;
    EXPECT_EQ(blocks, c.facts_sent);
    // Checks which facts were chosen as well as how many: with a maximum of 3 the last block must
    // be fact number 3, which holds only if the batch is taken by line and not by id.
    EXPECT_NE(sent[0].find("NEW FACT " + std::to_string(c.facts_sent) +
                           " [2020-01-01]: fact number " + std::to_string(c.facts_sent) + "\n"),
              std::string::npos);
  }
}

TEST(ParseVerdicts, ReadsTheSpanBetweenTheOuterBrackets) {
  struct Case {
    const char* answer;
    // fact:action:target:importance of each verdict
    std::vector<std::string> verdicts;
  };
  auto show = [](const std::vector<ReconcileVerdict>& vs) {
    // Indexed by the enum's numeric value, so the names must stay in the declaration order of
    // ReconcileAction.
    static constexpr const char* kActions[] = {"ADD", "UPDATE", "DELETE", "NOOP"};
    std::vector<std::string> out;
    for (const auto& v : vs)
      out.push_back(std::to_string(v.fact) + ":" + kActions[static_cast<int>(v.action)] + ":" +
                    v.target.value_or("-") + ":" + std::to_string(v.importance));
    return out;
  };
  // Several verdicts on the same fact all come back, in order, as parsing does not merge them. The
  // importance 18446744073709551615 does not fit a signed 64-bit integer and gives 4, not the
  // upper bound 10. The fact 2.0 is dropped although it equals 2, because only JSON integers name
  // a fact.
  const Case cases[] = {
      {R"([{"fact":1,"action":"ADD","target":null,"importance":7}])", {"1:ADD:-:7"}},
      {"Sure! ```json\n[{\"fact\":2,\"action\":\"Delete\",\"target\":\"2b\"}]\n``` done",
       {"2:DELETE:2b:4"}},
      // Importance: floats and missing give 4, then 1..10.
      {R"([{"fact":1,"importance":7.5},{"fact":1,"importance":0},{"fact":1,"importance":-3},
           {"fact":1,"importance":42},{"fact":1,"importance":"9"},{"fact":1,"importance":18446744073709551615}])",
       {"1:ADD:-:4", "1:ADD:-:1", "1:ADD:-:1", "1:ADD:-:10", "1:ADD:-:4", "1:ADD:-:4"}},
      // Unknown or non-text actions are ADD; target "null", blank or non-text is none.
      {R"([{"fact":1,"action":"REPLACE","target":"null"},{"fact":1,"action":7,"target":"  "},
           {"fact":1,"action":"noop","target":3},{"fact":1,"action":"update","target":" 1c "}])",
       {"1:ADD:-:4", "1:ADD:-:4", "1:NOOP:-:4", "1:UPDATE:1c:4"}},
      // Facts outside 1..3, or not integers, are dropped.
      {R"([{"fact":0},{"fact":4},{"fact":-1},{"fact":"1"},{"fact":2.0},{"importance":5},"x",{"fact":3}])",
       {"3:ADD:-:4"}},
      {"[]", {}},
      {"no brackets", {}},
      {"] backwards [", {}},
      {"[not json]", {}},
      {R"({"fact":1})", {}},
  };
  // Each answer is read as if three facts had been sent, which is why fact 3 is kept and fact 4 is
  // dropped.
  for (const Case& c : cases) EXPECT_EQ(show(parse_verdicts(c.answer, 3)), c.verdicts) << c.answer;
}

TEST(PromptText, CollapsesWhiteSpaceAndClipsAt400Characters) {
  // With three blanks and a "z" added this collapses to 401 characters. The clip then ends on the
  // blank, which stays in front of the ellipsis, so trimming comes before clipping and is not
  // repeated.
  const std::string e399(399, 'e');
  // A limit counted in bytes would cut the two-byte last character in half. Counted in characters
  // the text is exactly at the limit and stays as it is.
  const std::string accented = std::string(399, 'a') + "\xC3\xA9";  // 400 characters, 401 bytes
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"  one \t two\n\n three  ", "one two three"},
      {"\xE2\x80\x83wide\xC2\xA0space", "wide space"},  // em space, no-break space
      {"", ""},
      {accented, accented},
      {accented + "z", accented + "…"},
      {e399 + "   z", e399 + " …"},
      {std::string(401, 'x'), std::string(400, 'x') + "…"},
  };
  // On failure the byte length is printed to identify the case.
  for (const Case& c : cases) EXPECT_EQ(prompt_text(c.text), c.shown) << c.text.size();
}

class ReconcileRowsTest : public orv::testing::MemoryConnTest {};

// The text column is required, so the row with a NULL there is skipped and reading goes on to the
// next. A NULL date is allowed and becomes an empty optional.
TEST_F(ReconcileRowsTest, RowsThatDoNotConvertAreSkipped) {
  // Literal rows need no table; only the column order id, text, recorded_at matters to the reader.
  auto st = conn_.prepare(
      "SELECT 'a', 'first', NULL UNION ALL SELECT 'b', NULL, '2024-01-01' "
      "UNION ALL SELECT 'c', 'third', '2024-02-02 10:00:00'");
  ASSERT_TRUE(st);
  const auto rows = read_reconcile_facts(*st);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[0].recorded_at, std::nullopt);
  EXPECT_EQ(rows[1].id, "c");
  EXPECT_EQ(rows[1].recorded_at, "2024-02-02 10:00:00");
}

}  // namespace
}  // namespace orv::memory::reconcile
