// The prompt hook's turn events, lanes and context file, against a real
// core database in a temporary folder.
#include "prompt_hook/prompt_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::prompt_hook {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Checks the records of the prompt hook at two levels. The plain tests call the pure builders and
// compare sequence numbers, hashes and meta text with fixed values. The PromptRecordsDb tests run
// against a core database and a workspace folder made afresh in SetUp, and read back the receipt
// lanes, event rows, stderr and the context file. Within the long database test the steps build on
// each other, as they share one input and one file.
constexpr const char* kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The turn id, root and time are fixed, so the rows built from this can be compared literally;
// only the output varies.
HookEventContext context(std::string output) {
  return {std::move(output), "turn-1", fs::path("/work/app"), "2026-03-05 10:00:00"};
}

// A file that cannot be examined gives 0, so a missing file fails a comparison with 0600 instead
// of passing by accident.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(HookTurnEvent, FixedFieldsAndTheContentHash) {
  const auto ctx = context("abc");
  // The output is "abc" and no payload is passed, so the hash checked below can only come from the
  // context.
  auto memory =
      hook_turn_event(ctx, 3, "inject", "hook_memory", 3, std::nullopt, json{{"slot", "injected"}});
  EXPECT_EQ(memory.turn_id, "turn-1");
  EXPECT_EQ(memory.conversation_id, "hook:/work/app");
  EXPECT_EQ(memory.at, "2026-03-05 10:00:00");
  EXPECT_EQ(memory.seq, 3);
  EXPECT_EQ(memory.trust, "child");
  EXPECT_EQ(memory.provider, "hook");
  EXPECT_EQ(memory.source, "hook");
  EXPECT_EQ(memory.ms, std::nullopt);
  EXPECT_EQ(memory.payload_ref, std::nullopt);
  // The hook_memory lane hashes the whole output even without a payload.
  EXPECT_EQ(memory.content_hash,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(memory.meta, R"({"slot":"injected"})");

  // No lane and no payload: trust stays unset and the hash is taken over an empty string, not over
  // the output "abc".
  auto start = hook_turn_event(ctx, 1, "turn/start", std::nullopt, 0, std::nullopt,
                               json{{"surface", "hook"}});
  EXPECT_EQ(start.trust, std::nullopt);
  EXPECT_EQ(start.lane, std::nullopt);
  EXPECT_EQ(start.content_hash, kEmptySha);
  auto message = hook_turn_event(ctx, 2, "user/message", std::nullopt, 3, "abc", json::object());
  // The payload "abc" equals the output "abc", so hashing either source has to give the same
  // digest.
  EXPECT_EQ(message.content_hash, memory.content_hash);
  EXPECT_EQ(message.payload, "abc");
}

TEST(InjectEventMeta, ChildAndOwnForms) {
  // The 12 ms passed in must not show up in the form for the hook's own turn.
  EXPECT_EQ(inject_event_meta(false, 12, {}).dump(), R"({"slot":"injected"})");
  // The keys come out in alphabetical order, not in the order they were set, because
  // nlohmann::json keeps objects sorted by default.
  EXPECT_EQ(inject_event_meta(true, 12, {"a", "b"}).dump(),
            R"({"chunk_ids":["a","b"],"from":"child hook","ms":12,"slot":"none"})");
  EXPECT_EQ(inject_event_meta(true, 7, {}).dump(), R"({"from":"child hook","ms":7,"slot":"none"})");
}

// Reduces each row to its seq and "kind:lane", or just the kind without a lane: the memory event
// of a caller's turn becomes {900, "inject:hook_memory"}.
std::vector<std::pair<std::int64_t, std::string>> seqs(
    const std::vector<records::TurnEventRow>& rows) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& r : rows) out.push_back({r.seq, r.kind + (r.lane ? ":" + *r.lane : "")});
  return out;
}

TEST(PromptTurnEvents, SequencesByTurnAndContent) {
  using Seqs = std::vector<std::pair<std::int64_t, std::string>>;
  // An empty `turn_id` selects the hook's own turn. The cases vary prompt, output and skill text
  // to show which numbers stay unused and that the end moves from 4 to 5 only with a skill.
  struct Case {
    const char* name;
    std::optional<std::string> turn_id;
    std::optional<std::string> prompt;
    std::string output;
    std::size_t skill_chars;
    Seqs expected;
  } cases[] = {
      {"caller's turn, empty context", "t", "hi", "", 0, {}},
      {"caller's turn", "t", "hi", "ctx", 0, {{900, "inject:hook_memory"}}},
      {"caller's turn with a skill",
       "t",
       "hi",
       "ctx",
       3,
       {{900, "inject:hook_memory"}, {901, "inject:hook_intent"}}},
      {"own turn without prompt or context",
       std::nullopt,
       std::nullopt,
       "",
       0,
       {{1, "turn/start"}, {4, "turn/end"}}},
      {"own turn without context",
       std::nullopt,
       "hi",
       "",
       0,
       {{1, "turn/start"}, {2, "user/message"}, {4, "turn/end"}}},
      {"own turn",
       std::nullopt,
       "hi",
       "ctx",
       0,
       {{1, "turn/start"}, {2, "user/message"}, {3, "inject:hook_memory"}, {4, "turn/end"}}},
      {"own turn with a skill",
       std::nullopt,
       "hi",
       "ctx",
       3,
       {{1, "turn/start"},
        {2, "user/message"},
        {3, "inject:hook_memory"},
        {4, "inject:hook_intent"},
        {5, "turn/end"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptRecordInput input;
    input.turn_id = c.turn_id;
    input.prompt = c.prompt;
    input.output = c.output;
    input.skill_chars = c.skill_chars;
    input.ms = 40;
    // The rows take their turn id from this context, always "turn-1"; the id in `input` only
    // selects the branch.
    auto ctx = context(c.output);
    EXPECT_EQ(seqs(prompt_turn_events(ctx, input)), c.expected);
  }

  // Prompt, output and skill text are all present, so the five rows sit at indexes 0 to 4 in seq
  // order and can be checked by position.
  PromptRecordInput own;
  own.prompt = "hi";
  own.output = "ctx";
  own.skill_chars = 3;
  own.ms = 40;
  own.memory_ids = {"c1"};
  auto rows = prompt_turn_events(context("ctx"), own);
  EXPECT_EQ(rows[1].payload, "hi");
  EXPECT_EQ(rows[1].meta, R"({"slot":"userMessage"})");
  EXPECT_EQ(rows[2].payload, "ctx");
  EXPECT_EQ(rows[2].meta, R"({"chunk_ids":["c1"],"slot":"injected"})");
  EXPECT_EQ(rows[3].chars, 3);
  // The skill row of the hook's own turn has no "from" key; the one added to a caller's turn does.
  EXPECT_EQ(rows[3].meta, R"({"inside":"hook_memory","slot":"none"})");
  EXPECT_EQ(rows[4].meta, R"({"derive":"partial","ms":40,"outcome":"ok","partial":true})");
}

TEST(PromptTurnEvents, AGuestsInjectionKeepsNoPayload) {
  PromptRecordInput input;
  input.turn_id = "t";
  input.output = "ctx";
  input.skill_chars = 2;
  input.ms = 9;
  input.guest = true;
  auto rows = prompt_turn_events(context("ctx"), input);
  // Stops the test here on a wrong count, since the lines below index the rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].payload, std::nullopt);
  // The "redacted" mark belongs to the memory row alone; the skill row carries no payload for
  // anyone.
  EXPECT_EQ(rows[0].meta, R"({"from":"child hook","ms":9,"redacted":"guest","slot":"none"})");
  EXPECT_EQ(rows[1].meta, R"({"from":"child hook","inside":"hook_memory","slot":"none"})");
  input.guest = false;
  // The same input without the guest flag keeps the text, so the flag alone causes the redaction.
  EXPECT_EQ(prompt_turn_events(context("ctx"), input)[0].payload, "ctx");
}

TEST(HookTurnId, RandomVersionFour) {
  // The fixed 4 is the UUID version and [89ab] the variant; the letters must be lower case.
  const std::regex form("hook:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = new_hook_turn_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, new_hook_turn_id());
  EXPECT_TRUE(
      std::regex_match(event_time_now(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

// The member order matters: `state_` is built from `stores_` and so comes after it, and, as
// members are destroyed in reverse, it is gone before `dir_`.
class PromptRecordsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
    // Must stop on failure, because the next line dereferences the result.
    ASSERT_TRUE(core) << core.error().chain();
    state_.core_db = *core;
    state_.root = dir_.path();
    // write_context_file does not create this folder, so the fixture has to.
    fs::create_directories(dir_.path() / ".orv" / "workspace");
  }
  fs::path context_file() const { return dir_.path() / ".orv/workspace/.cursor_context.json"; }
  testing::TempDir dir_;
  HookStores stores_;
  HookHost state_{stores_};
};

TEST_F(PromptRecordsDb, LanesEventsAndTheContextFile) {
  // The receipt row has to exist beforehand: the lane write adds to a row and reports a missing
  // one.
  testing::exec(*state_.core_db,
                "INSERT INTO turn_receipts (conversation_id, turn_id, at) VALUES ('c', 'with-row', "
                "'2026-03-05 10:00:00')");
  PromptRecordInput input;
  input.turn_id = "with-row";
  input.output = "ctx";
  input.skill_chars = 0;
  input.ms = 55;
  ::testing::internal::CaptureStderr();
  write_prompt_records(state_, input);
  // Failed lane and event writes are logged to stderr, so silence shows that both went through.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(
      testing::one(*state_.core_db, "SELECT lanes FROM turn_receipts WHERE turn_id = 'with-row'"),
      R"([{"chars":3,"lane":"hook_memory","ms":55}])");
  // With no skill text, 900 is the only event.
  EXPECT_EQ(testing::texts(*state_.core_db,
                           "SELECT seq || ' ' || kind FROM turn_events WHERE turn_id = 'with-row'"),
            (std::vector<std::string>{"900 inject"}));
  EXPECT_EQ(mode_of(context_file()), 0600u);
  EXPECT_EQ(testing::read_file(context_file()), R"({"additional_context":"ctx"})");

  // A caller's turn with an empty context: the lane at 0 chars, no events.
  testing::exec(*state_.core_db,
                "INSERT INTO turn_receipts (conversation_id, turn_id, at) VALUES ('c', 'quiet', "
                "'2026-03-05 10:00:00')");
  // `input` is reused, so the 55 ms carry over and appear in this turn's lane as well.
  input.turn_id = "quiet";
  input.output = "";
  write_prompt_records(state_, input);
  EXPECT_EQ(
      testing::one(*state_.core_db, "SELECT lanes FROM turn_receipts WHERE turn_id = 'quiet'"),
      R"([{"chars":0,"lane":"hook_memory","ms":55}])");
  EXPECT_EQ(
      testing::one(*state_.core_db, "SELECT COUNT(*) FROM turn_events WHERE turn_id = 'quiet'"),
      "0");

  // No receipt row: the line, and the events all the same; an empty context
  // leaves the file of the last prompt in place.
  input.turn_id = "no-row";
  // Already empty from the step before; set again so that this step can be read by itself.
  input.output = "";
  ::testing::internal::CaptureStderr();
  write_prompt_records(state_, input);
  // The exact match also shows that the event log and the context file add no line of their own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[hook-prompt] turn=no-row has no turn_receipts row yet — hook lane not recorded\n");
  EXPECT_EQ(testing::read_file(context_file()), R"({"additional_context":"ctx"})");
  input.output = "more";
  ::testing::internal::CaptureStderr();
  // The missing-row line appears again and is captured just to keep it out of the test output.
  write_prompt_records(state_, input);
  (void)::testing::internal::GetCapturedStderr();
  // The earlier call for this turn had an empty output and wrote no event, so the one row comes
  // from "more".
  EXPECT_EQ(
      testing::one(*state_.core_db, "SELECT COUNT(*) FROM turn_events WHERE turn_id = 'no-row'"),
      "1");
}

TEST_F(PromptRecordsDb, TheContextFileIsNarrowedToItsOwner) {
  { std::ofstream(context_file()) << "old"; }
  ::chmod(context_file().c_str(), 0644);
  // The file exists with mode 0644 at this point, so this takes the path that narrows the mode and
  // then replaces the content. The quotes check the JSON escaping.
  ASSERT_TRUE(write_context_file(dir_.path(), "a \"quoted\" context"));
  EXPECT_EQ(mode_of(context_file()), 0600u);
  EXPECT_EQ(testing::read_file(context_file()), R"({"additional_context":"a \"quoted\" context"})");
  // No shared temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(context_file().parent_path()))
    names.push_back(e.path().filename().string());
  // The list must hold the context file alone, so a temporary file left behind by the replacement
  // would fail here.
  EXPECT_EQ(names, (std::vector<std::string>{".cursor_context.json"}));

  // The folder is not created.
  testing::TempDir bare;
  // Without the folder the file can be neither found nor created, and the call returns that error.
  EXPECT_FALSE(write_context_file(bare.path(), "x"));
  EXPECT_FALSE(fs::exists(bare.path() / ".orv"));
}

}  // namespace
}  // namespace orv::prompt_hook
