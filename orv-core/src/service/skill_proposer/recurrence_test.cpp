// Drafting a recurring intent on a real core file (the fixture server's tools
// in the catalogue), a real gateway.db and a temporary skills folder; the
// model is off, so names and descriptions are the fallback ones.
#include "skill_proposer/recurrence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "skill_proposer/proposal_actions.h"
#include "skill_proposer/verify.h"
#include "sqlite/sqlite.h"
#include "support/gateway_trajectories.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/scripted_embedder.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/vector_blob.h"
#include "util/json_instances.h"
#include "util/sha256.h"

namespace orv::skill_proposer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Kind = RecurrenceProposal::Kind;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::read_file;

constexpr std::string_view kIntent = "Catch me up on the news feed and tell Bob";
// The name is "auto-", the intent's first four words in lower case joined by hyphens, and the
// first six characters of the shape hash, so 3fa2c1d4e5f60718 ends as 3fa2c1. Changing the intent
// or the hash in feed_then_tell means changing this constant too.
constexpr std::string_view kName = "auto-catch-me-up-on-3fa2c1";
// The 2 is the number of trajectory ids handed in, not the three rows the fixture adds. The tail
// lists the steps left after filtering, in order and joined by "then".
constexpr std::string_view kDescription =
    "Auto-proposed from 2 recurring \"Catch me up on the news feed and tell Bob\" turns: "
    "fx.search_messages then fx.send_message";

// `ok` tells whether the captured call succeeded. Passing false builds a step that must be dropped
// even though its tool is in the catalogue.
TrajectoryStep step(std::string server, std::string tool, json args = json::object(),
                    bool ok = true) {
  return TrajectoryStep{std::move(server), std::move(tool), std::move(args), ok};
}

// Joins the three stores a proposal touches: the core database with a tool catalogue, the
// gateway's trajectories and a skills folder on disk. Tests go through propose(), then check what
// it returned, what it printed into out_ and what changed in each store.
class Recurrence : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    add("fx", "node", {"fixture_server.mjs"});
    // The rows take their server_id from the mcp_servers row named 'fx', so the server has to be
    // added first; without it the SELECT yields nothing and the catalogue stays empty. 'off_tool'
    // is the one tool stored as disabled, which lets a test tell "disabled" from "unknown".
    exec(*db_,
         "INSERT INTO tools (server_id, name, enabled) SELECT id, t.name, t.enabled FROM "
         "mcp_servers, (SELECT 'search_messages' AS name, 1 AS enabled UNION SELECT "
         "'send_message', 1 UNION SELECT 'list_events', 1 UNION SELECT 'run_script', 1 UNION "
         "SELECT 'off_tool', 0) t WHERE mcp_servers.name = 'fx'");
    gateway_file_ = orv::testing::make_trajectory_gateway(dir_.path());
    gateway_ = orv::testing::open_trajectory_gateway(gateway_file_);
    ASSERT_TRUE(gateway_.valid());
    // Three trajectories share the same prompt text, but feed_then_tell hands in just the first
    // two. The third shows that marks follow the ids given and not matching text.
    for (int i = 0; i < 3; ++i) {
      orv::testing::TrajectoryRow row;
      row.prompt_excerpt = std::string(kIntent);
      ids_.push_back(orv::testing::add_trajectory(gateway_file_, row));
    }
    // The skills folder exists but its autonomous subfolder does not, so a test can take that
    // subfolder's absence as proof that nothing was written.
    fs::create_directories(dir_.path() / "skills");
    // The old directory must be saved before the switch, as TearDown needs it to go back. After
    // the switch, relative paths such as skills/autonomous/<name> resolve inside the temporary
    // folder.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // The working directory belongs to the whole process, so leaving it changed would carry over to
  // later tests in the same binary. The embedder is reset here for the tests that script one.
  void TearDown() override {
    orv::testing::reset_embedder();
    fs::current_path(old_cwd_);
  }

  // The feed-then-tell intent behind the first two trajectories, with the
  // noise the filters must drop around its two replayable steps.
  RecurrenceInputs feed_then_tell(bool dry_run = false) {
    RecurrenceInputs in;
    in.intent = std::string(kIntent);
    in.shape_hash = "3fa2c1d4e5f60718";
    // Two of the six steps survive, which the dry run reports as 2/6. "cli" is not a catalogue
    // server, the second search repeats a server and tool pair already kept (its different query
    // does not save it), unknown_tool has no catalogue row, and list_events is a known tool whose
    // call failed.
    in.steps = {
        step("cli", "run"),
        step("fx", "search_messages", json{{"query", "rust news"}, {"since", "2026-03-01T00:00:00Z"}}),
        step("fx", "send_message", json{{"to", "bob"}, {"text", "summary"}}),
        step("fx", "search_messages", json{{"query", "other news"}}),  // same pair again
        step("fx", "unknown_tool"),
        step("fx", "list_events", json::object(), false),
    };
    // The size of this list is the recurrence count in the description, the report and the
    // provenance, here 2.
    in.trajectory_ids = {ids_[0], ids_[1]};
    in.topic_arguments = {SlotArgument{"fx", "search_messages", "query"}};
    in.dry_run = dry_run;
    return in;
  }
  // The parameterized steps and worked-out envelope feed_then_tell gives.
  static ProposalActions expected_actions() {
    // These are the steps after parameterizing: the topic argument "rust news" became {{TOPIC}}
    // and the midnight timestamp became {{TODAY_START}}. The addressee is still "bob" here,
    // because slots are put in while the actions document is built, not in the steps themselves.
    const std::vector<TrajectoryStep> steps = {
        step("fx", "search_messages", json{{"query", "{{TOPIC}}"}, {"since", "{{TODAY_START}}"}}),
        step("fx", "send_message", json{{"text", "summary"}, {"to", "bob"}})};
    // send_message.to is the one envelope entry: search_messages is read-only and so is passed
    // over, and "text" names neither an addressee nor an amount.
    const std::vector<SlotArgument> envelope = {{"fx", "send_message", "to"}};
    return build_proposal_actions(steps, envelope);
  }

  // Output gathers in out_, so a test that proposes twice clears it in between before comparing
  // the second report.
  Result<RecurrenceProposal> propose(const RecurrenceInputs& in) {
    return propose_from_recurrence(*db_, gateway_, in, skills_registry::buffer_sink(out_));
  }
  fs::path folder(std::string_view name) { return dir_.path() / "skills" / "autonomous" / name; }
  // A trajectory without a mark comes back as the text "NULL", which is what the tests compare
  // with.
  std::string mark(std::int64_t id) {
    return orv::testing::trajectory_column(gateway_file_, id, "proposed_skill");
  }
  // The argument is pasted after FROM as it stands, so callers can add a WHERE clause to the table
  // name.
  std::string count(std::string_view table) {
    return one(*db_, "SELECT COUNT(*) FROM " + std::string(table));
  }

  // As members these settings take effect when the fixture is constructed, before any SetUp runs.
  // A nullptr value unsets the variable, so a setting in the developer's own shell cannot change
  // the outcome.
  orv::testing::ScopedEnv no_llm_{"ORV_SKILL_PROPOSER_NO_LLM", "1"};
  orv::testing::ScopedEnv lexical_{"ORV_SKILL_SIM_LEXICAL", "1"};
  orv::testing::ScopedEnv no_live_{"ORV_SKILL_VERIFY_LIVE", nullptr};
  fs::path gateway_file_;
  sqlite::Connection gateway_;
  // Ids in insertion order; tests refer to trajectories by position, with ids_[2] as the one
  // feed_then_tell leaves out.
  std::vector<std::int64_t> ids_;
  std::string out_;
  fs::path old_cwd_;
};

TEST_F(Recurrence, DraftsTheFilesTheRowTheMarksAndTheAutomation) {
  auto proposal = propose(feed_then_tell());
  ASSERT_TRUE(proposal) << proposal.error().chain();
  EXPECT_EQ(proposal->kind, Kind::Drafted);
  EXPECT_EQ(proposal->name, kName);
  EXPECT_EQ(proposal->description, kDescription);
  EXPECT_TRUE(proposal->has_actions);

  const std::string name(kName);
  // The whole report is compared, so the order of its lines counts as well as their wording. The
  // automation line appears because the first step kept, search_messages, is list-shaped.
  EXPECT_EQ(out_,
            "✅ Proposed DRAFT skill '" + name + "' (2 steps, 2x recurring).\n"
            "   also    : proposed automation '" + name +
                "' (disabled) — when fx.search_messages has new items → fx.send_message\n"
                "   topic  : fx.search_messages.query parameterized to {{TOPIC}} (per-request value)\n"
                "   file   : skills/autonomous/" + name + "/SKILL.md\n"
                "   state  : draft (is_active=0, no routing) — run `orv-core skill verify " +
                name + "` next.\n");

  const std::string skill_md = read_file(folder(kName) / "SKILL.md");
  const std::string front =
      "---\nname: " + name +
      "\ndescription: \"Auto-proposed from 2 recurring \\\"Catch me up on the news feed and tell "
      "Bob\\\" turns: fx.search_messages then fx.send_message\"\nversion: 0.1.0\nkind: workflow\n"
      "required_tools: [\"fx\"]\ntrigger_phrases: []\nstopping_points: optional\nactions: inline\n"
      "imported_from:\n  source: autonomous\nmetadata:\n  orv:\n    origin: autonomous\n"
      "    lifecycle_state: draft\n---\n";
  // The front matter is checked as an exact prefix and then cut off, since the rest is needed by
  // itself: the registry's content hash covers just that part. A fatal assertion is used because a
  // wrong prefix would make the later slices meaningless.
  ASSERT_EQ(skill_md.substr(0, front.size()), front) << skill_md;
  const std::string body = skill_md.substr(front.size());
  const std::string head =
      "\n# " + name + "\n\n" + std::string(kDescription) +
      "\n\nAutonomously proposed by the skill-learning loop from 2 recurring \"" +
      std::string(kIntent) +
      "\" turns.\n\nDRAFT — must pass `skill verify` and be promoted before it routes.\n\n"
      "<!-- AGENT_ACTIONS: ";
  ASSERT_EQ(body.substr(0, head.size()), head) << body;
  ASSERT_TRUE(body.ends_with(" -->\n"));
  // What is parsed is the text between the end of `head` and the five closing characters " -->\n".
  // The two assertions before this line guarantee both ends, so the length cannot underflow.
  const json inline_doc =
      json::parse(body.substr(head.size(), body.size() - head.size() - std::string(" -->\n").size()));

  // actions.json: the same document, indented by two spaces.
  const std::string actions_file = read_file(folder(kName) / "actions.json");
  // The expected document is built from hand-written parameterized steps, so this test covers how
  // the proposal prepares and stores its input, not the inner layout that build_proposal_actions
  // chooses.
  const ProposalActions expected = expected_actions();
  EXPECT_EQ(json::parse(actions_file), expected.document);
  EXPECT_EQ(inline_doc, expected.document);
  // Parsing would hide formatting, so the file is also compared as text, with its two-space indent
  // and final newline.
  EXPECT_EQ(actions_file, expected.document.dump(2) + "\n");
  EXPECT_TRUE(actions_file.starts_with("{\n  \"")) << actions_file;
  EXPECT_EQ(inline_doc.at("initial_steps").at(0).at("args"),
            (json{{"query", "{{TOPIC}}"}, {"since", "{{TODAY_START}}"}}));
  EXPECT_NE(actions_file.find("{{SLOT_TO}}"), std::string::npos);

  // In SQLite, joining NULL with || gives NULL, so one comparison also proves that none of these
  // columns is NULL. The hash is of the body without the front matter, starting at its first blank
  // line. Provenance keys are expected in alphabetical order, the order in which nlohmann::json
  // writes an object.
  EXPECT_EQ(one(*db_,
                "SELECT description || '|' || file_path || '|' || directory_path || '|' || "
                "required_tools || '|' || content_hash || '|' || is_active || '|' || "
                "lifecycle_state || '|' || origin || '|' || provenance FROM skills_registry "
                "WHERE name = '" + name + "'"),
            std::string(kDescription) + "|autonomous/" + name + "/SKILL.md|autonomous|[\"fx\"]|" +
                util::sha256_hex(body) + "|0|draft|autonomous|" +
                R"({"created_by":"skill_proposer","curriculum":false,"intent":")" +
                std::string(kIntent) + R"(","recurrence":2,"shape_hash":"3fa2c1d4e5f60718",)" +
                R"("trajectory_ids":[)" + std::to_string(ids_[0]) + "," + std::to_string(ids_[1]) +
                R"(],"trigger":"intent_recurrence"})");

  EXPECT_EQ(mark(ids_[0]), name);
  EXPECT_EQ(mark(ids_[1]), name);
  EXPECT_EQ(mark(ids_[2]), "NULL");

  // notify_json is expected to be NULL, so it is tested with IS NULL; joined directly it would
  // turn the whole result into NULL. The tail 0|60|1|5|1 reads as disabled, every 60 minutes,
  // posting to chat, at most 5 events per run and no notify settings.
  EXPECT_EQ(one(*db_,
                "SELECT name || '|' || trigger_json || '|' || state_json || '|' || enabled || '|' "
                "|| interval_minutes || '|' || post_to_chat || '|' || max_events_per_run || '|' "
                "|| (notify_json IS NULL) FROM automations"),
            name +
                R"(|{"args":{"query":"{{TOPIC}}","since":"{{TODAY_START}}"},"integration":"fx","tool":"search_messages"}|)" +
                R"({"last_seen_ids":[],"proposed_from":[)" + std::to_string(ids_[0]) + "," +
                std::to_string(ids_[1]) + R"(],"proposed_skill":")" + name + R"("}|0|60|1|5|1)");

  // The draft passes its own replay check against the catalogue.
  std::string report;
  auto verified = verify_skill(*db_, name, skills_registry::buffer_sink(report));
  EXPECT_TRUE(verified) << verified.error().chain() << "\n" << report;
}

TEST_F(Recurrence, ASecondRunFindsTheNameTakenAndRewritesNothing) {
  ASSERT_TRUE(propose(feed_then_tell()));
  const fs::path file = folder(kName) / "SKILL.md";
  // Replacing the draft's content by hand makes a rewrite visible: identical output from a second
  // run could not be told from an untouched file.
  dir_.write(fs::path("skills") / "autonomous" / kName / "SKILL.md", "edited");
  out_.clear();
  auto again = propose(feed_then_tell());
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->kind, Kind::Exists);
  EXPECT_EQ(again->name, kName);
  EXPECT_EQ(out_, "A skill named '" + std::string(kName) +
                      "' already exists — skipping (intent likely already proposed).\n");
  EXPECT_EQ(read_file(file), "edited");
  EXPECT_EQ(count("automations"), "1");
}

TEST_F(Recurrence, AnExistingAutomationIsReportedNotReplaced) {
  // The earlier automation differs from a proposed one in both trigger and enabled flag, so the
  // final "{}1" shows that neither was overwritten. The draft itself still goes ahead, as the
  // clash affects just the automation.
  exec(*db_, "INSERT INTO automations (name, trigger_json, enabled) VALUES ('" +
                 std::string(kName) + "', '{}', 1)");
  auto proposal = propose(feed_then_tell());
  ASSERT_TRUE(proposal) << proposal.error().chain();
  EXPECT_EQ(proposal->kind, Kind::Drafted);
  EXPECT_NE(out_.find("\n   also    : automation '" + std::string(kName) +
                      "' already exists — not re-proposed\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(one(*db_, "SELECT trigger_json || enabled FROM automations"), "{}1");
}

TEST_F(Recurrence, ADryRunPrintsTheReportAndWritesNothing) {
  auto proposal = propose(feed_then_tell(true));
  ASSERT_TRUE(proposal) << proposal.error().chain();
  EXPECT_EQ(proposal->kind, Kind::DryRun);
  // "template" means the fallback name and description were used; with a model answer the line
  // says "llm". The step lines still show "bob", while the actions document below them carries the
  // slot.
  EXPECT_EQ(out_,
            "── skill propose (dry-run) ──\n"
            "source intent: \"" + std::string(kIntent) + "\" (2 recurring trajectories: [" +
                std::to_string(ids_[0]) + ", " + std::to_string(ids_[1]) + "])\n"
                "envelope     : template\n"
                "topic vars   : fx.search_messages.query → {{TOPIC}} (varied across runs; resolved "
                "from the user's prompt)\n"
                "name         : " + std::string(kName) + "\n"
                "description  : " + std::string(kDescription) + "\n"
                "required_tools: [\"fx\"]\n"
                "parameterized steps (2/6 captured):\n"
                "  - fx.search_messages {\"query\":\"{{TOPIC}}\",\"since\":\"{{TODAY_START}}\"}\n"
                "  - fx.send_message {\"text\":\"summary\",\"to\":\"bob\"}\n"
                "actions.json:\n" + expected_actions().document.dump(2) + "\n"
                "\n(dry-run — nothing written. Re-run without --dry-run to create the draft.)\n");
  EXPECT_EQ(count("skills_registry WHERE origin = 'autonomous'"), "0");
  EXPECT_EQ(count("automations"), "0");
  // Even the parent folder must be missing, so a dry run may not create directories in advance.
  EXPECT_FALSE(fs::exists(dir_.path() / "skills" / "autonomous"));
  for (const auto id : ids_) EXPECT_EQ(mark(id), "NULL");
}

TEST_F(Recurrence, AnIntentAnActiveSkillCoversIsMarkedWithThatSkill) {
  // The scripted text is the draft's name, a full stop and space, then its description, which is
  // the text compared with active skills. It gets the same four-number vector as the one stored
  // for news-digest below, so the two count as near-duplicates. A change to the fallback name or
  // description must be carried over to this key.
  orv::testing::use_scripted_embedder(
      {{std::string(kName) + ". " + std::string(kDescription), {1, 0, 0, 0}}}, 4);
  exec(*db_, "INSERT INTO skills_registry (name, file_path, is_active) VALUES ('news-digest', "
             "'news-digest/SKILL.md', 1)");
  exec(*db_, "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) "
             "VALUES ('news-digest', 'description', '', " +
                 orv::testing::hex_blob({1, 0, 0, 0}) + ")");

  // The dry run comes first because the real run leaves marks behind, after which the "NULL" check
  // could not show that the dry run wrote none.
  auto dry = propose(feed_then_tell(true));
  ASSERT_TRUE(dry) << dry.error().chain();
  EXPECT_EQ(dry->kind, Kind::Covered);
  EXPECT_EQ(dry->covering_skill, "news-digest");
  EXPECT_EQ(out_, "Intent already covered by active skill 'news-digest' (near-duplicate) — "
                  "skipping (dry-run).\n");
  EXPECT_EQ(mark(ids_[0]), "NULL");

  out_.clear();
  auto covered = propose(feed_then_tell());
  ASSERT_TRUE(covered) << covered.error().chain();
  EXPECT_EQ(covered->kind, Kind::Covered);
  EXPECT_EQ(out_, "Intent already covered by active skill 'news-digest' (near-duplicate) — "
                  "skipping.\n");
  // The marks carry the covering skill's name, not the name the draft would have had.
  EXPECT_EQ(mark(ids_[0]), "news-digest");
  EXPECT_EQ(mark(ids_[1]), "news-digest");
  EXPECT_EQ(mark(ids_[2]), "NULL");
  EXPECT_EQ(count("skills_registry WHERE origin = 'autonomous'"), "0");
  EXPECT_FALSE(fs::exists(dir_.path() / "skills" / "autonomous"));
  EXPECT_EQ(count("automations"), "0");
}

TEST_F(Recurrence, NoCatalogValidStepSkipsAndWritesNothing) {
  RecurrenceInputs in;
  in.intent = "  Show me the things I keep asking for  ";
  in.shape_hash = "abcdef";
  // Each step fails for its own reason: an empty server, three servers outside the catalogue (cli,
  // shell, gateway), a failed call, a disabled tool, a tool name in the wrong case, an unknown
  // server, and a script-like tool. With list_events enabled on fx, the near misses prove that
  // server, name, case and success all have to match.
  in.steps = {step("", "x"),           step("cli", "list_events"), step("shell", "ls"),
              step("gateway", "send"), step("fx", "list_events", json::object(), false),
              step("fx", "off_tool"),  step("fx", "List_events"), step("zz", "list_events"),
              step("fx", "run_script")};  // script-like without an envelope
  in.trajectory_ids = ids_;
  auto proposal = propose(in);
  ASSERT_TRUE(proposal) << proposal.error().chain();
  EXPECT_EQ(proposal->kind, Kind::NoReplayableSteps);
  // The intent is quoted here with its outer spaces, unlike in a draft, where the description and
  // provenance hold it trimmed.
  EXPECT_EQ(out_,
            "Winning intent \"  Show me the things I keep asking for  \" (3x) has no "
            "catalog-valid replayable MCP steps in its best representative — skipping.\n");
  EXPECT_EQ(count("skills_registry WHERE origin = 'autonomous'"), "0");
  EXPECT_FALSE(fs::exists(dir_.path() / "skills" / "autonomous"));
  for (const auto id : ids_) EXPECT_EQ(mark(id), "NULL");
}

TEST_F(Recurrence, AHandedInEnvelopeKeepsScriptStepsAndNamesTheSlots) {
  // The intent and hash stay the same through all three calls, so they share one name. Dry runs
  // keep that name free; after a real draft the next call would end as Exists.
  RecurrenceInputs in = feed_then_tell(true);
  // Without an envelope run_script is dropped, giving 2/3, and the slot comes from the "to" key
  // found in send_message.
  in.steps = {step("fx", "list_events"), step("fx", "run_script", json{{"cmd", "x"}}),
              step("fx", "send_message", json{{"to", "bob"}, {"text", "hi"}})};
  ASSERT_TRUE(propose(in));
  EXPECT_NE(out_.find("parameterized steps (2/3 captured):\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("{{SLOT_TO}}"), std::string::npos);

  // A handed-in envelope replaces the worked-out one instead of adding to it: run_script now
  // stays, giving 3/3, "text" becomes a slot and "to" no longer does.
  in.envelope = std::vector<SlotArgument>{{"fx", "send_message", "text"}};
  out_.clear();
  ASSERT_TRUE(propose(in));
  EXPECT_NE(out_.find("parameterized steps (3/3 captured):\n  - fx.list_events {}\n"
                      "  - fx.run_script {\"cmd\":\"x\"}\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("{{SLOT_TEXT}}"), std::string::npos);
  EXPECT_EQ(out_.find("{{SLOT_TO}}"), std::string::npos);
  // Handed in empty still counts as handed in.
  in.envelope = std::vector<SlotArgument>{};
  out_.clear();
  ASSERT_TRUE(propose(in));
  EXPECT_NE(out_.find("(3/3 captured)"), std::string::npos);
}

TEST_F(Recurrence, NamesDescriptionsAndProvenanceFromTheIntent) {
  // The first intent has no usable word, so the name falls back to "workflow", and its
  // three-character hash is used whole. In the second the tag counts as the first of four words
  // and the hash is cut to 012345. The tag is recognised despite the leading space, stays in the
  // description and switches the trigger to curriculum_practice.
  const struct {
    std::string intent;
    std::string shape_hash;
    std::string name;
    std::string trimmed;
    std::string curriculum;
    std::string trigger;
  } cases[] = {
      {"  ¿¿ ?? !!  ", "abc", "auto-workflow-abc", "¿¿ ?? !!", "false", "intent_recurrence"},
      {" [curriculum] practise listing my events ", "0123456789", "auto-curriculum-practise-listing-my-012345",
       "[curriculum] practise listing my events", "true", "curriculum_practice"},
  };
  for (const auto& c : cases) {
    RecurrenceInputs in;
    in.intent = c.intent;
    in.shape_hash = c.shape_hash;
    in.steps = {step("fx", "send_message", json{{"text", "hi"}})};  // not list-shaped
    // Both cases use the same trajectory, so the second draft also shows that a mark left by an
    // earlier one does not block a new proposal.
    in.trajectory_ids = {ids_[2]};
    out_.clear();
    auto proposal = propose(in);
    ASSERT_TRUE(proposal) << proposal.error().chain();
    ASSERT_EQ(proposal->kind, Kind::Drafted) << c.intent;
    EXPECT_EQ(proposal->name, c.name);
    EXPECT_EQ(proposal->description,
              "Auto-proposed from 1 recurring \"" + c.trimmed + "\" turns: fx.send_message");
    // json_extract returns JSON booleans as 1 or 0, hence the mapping of "true" in the expected
    // text.
    EXPECT_EQ(one(*db_, "SELECT json_extract(provenance, '$.intent') || '|' || "
                        "json_extract(provenance, '$.curriculum') || '|' || "
                        "json_extract(provenance, '$.trigger') FROM skills_registry WHERE name = '" +
                            c.name + "'"),
              c.trimmed + "|" + (c.curriculum == "true" ? "1" : "0") + "|" + c.trigger);
    EXPECT_EQ(out_.find("also"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("topic"), std::string::npos) << out_;
  }
  EXPECT_EQ(count("automations"), "0");
}

TEST_F(Recurrence, ABlockedFolderFailsWithoutAnOrphanRowAndDraftsOnceFreed) {
  // A plain file where the folder should be makes creating the directory fail, which happens after
  // the registry row has been inserted.
  dir_.write("skills/autonomous", "in the way");
  auto blocked = propose(feed_then_tell());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "create skills/autonomous/" + std::string(kName) + " dir");
  // The row has to be taken back, or the name would count as taken and the retry below would
  // report Exists instead of Drafted. The trajectories stay unmarked too, so a failed draft leaves
  // no trace on them.
  EXPECT_EQ(count("skills_registry WHERE origin = 'autonomous'"), "0");
  EXPECT_EQ(mark(ids_[0]), "NULL");

  fs::remove(dir_.path() / "skills" / "autonomous");
  auto freed = propose(feed_then_tell());
  ASSERT_TRUE(freed) << freed.error().chain();
  EXPECT_EQ(freed->kind, Kind::Drafted);
  EXPECT_TRUE(fs::is_regular_file(folder(kName) / "SKILL.md"));
}

TEST_F(Recurrence, AFailedOutputWriteEndsTheCall) {
  // This sink refuses its first write, so each call below fails at the first message it prints,
  // and the sink's own error must come back unchanged.
  const skills_registry::TextSink broken = [](std::string_view) -> Status {
    return fail("sink closed");
  };
  RecurrenceInputs in = feed_then_tell();
  // With nothing replayable the call would normally succeed and report a skip; the failed write
  // turns even that into an error. The second call checks the same on the dry-run path.
  in.steps = {step("cli", "run")};
  auto skipped = propose_from_recurrence(*db_, gateway_, in, broken);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message(), "sink closed");
  auto dry = propose_from_recurrence(*db_, gateway_, feed_then_tell(true), broken);
  ASSERT_FALSE(dry);
  EXPECT_EQ(dry.error().message(), "sink closed");
}

// Runs the same fixture with the model switched on, its replies scripted by the test.
class RecurrenceWithModel : public Recurrence {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, because the model setup uses its temporary folder.
    // The base also holds the variable that turns the model off, so it is unset here afterwards.
    ASSERT_NO_FATAL_FAILURE(Recurrence::SetUp());
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", nullptr);
  }
  // Queues one reply, so a test calls this before each proposal. The JSON sits behind the word
  // "Here:", which means the manifest must be found inside surrounding prose.
  void answer() {
    standin_.queue(orv::testing::anthropic_text(
        "Here: {\"name\": \"News Digest\", \"description\": \"Sends a digest: news to Bob\", "
        "\"body\": \"Searches the news. Sends Bob a summary.\"}"));
  }
  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
};

TEST_F(RecurrenceWithModel, TheManifestNamesDescribesAndIntroducesTheDraft) {
  answer();
  auto dry = propose(feed_then_tell(true));
  ASSERT_TRUE(dry) << dry.error().chain();
  EXPECT_NE(out_.find("\nenvelope     : llm\n"), std::string::npos) << out_;
  // The model supplies just the middle of the name: "News Digest" becomes news-digest, while the
  // "auto-" prefix and the hash suffix are still added around it.
  EXPECT_NE(out_.find("\nname         : auto-news-digest-3fa2c1\n"
                      "description  : Sends a digest: news to Bob\n"),
            std::string::npos)
      << out_;

  answer();
  auto proposal = propose(feed_then_tell());
  ASSERT_TRUE(proposal) << proposal.error().chain();
  EXPECT_EQ(proposal->name, "auto-news-digest-3fa2c1");
  EXPECT_EQ(proposal->description, "Sends a digest: news to Bob");
  const std::string skill_md = read_file(folder("auto-news-digest-3fa2c1") / "SKILL.md");
  // The description contains a colon followed by a space, which unquoted YAML would read as a
  // nested mapping, so the quotes in the front matter matter.
  EXPECT_NE(skill_md.find("\ndescription: \"Sends a digest: news to Bob\"\n"), std::string::npos)
      << skill_md;
  // With a model body the text is laid out differently: the body follows the description, and the
  // origin note becomes an italic line after it.
  EXPECT_NE(skill_md.find("---\n\n# auto-news-digest-3fa2c1\n\nSends a digest: news to Bob\n\n"
                          "Searches the news. Sends Bob a summary.\n\n_Autonomously proposed from 2 "
                          "recurring \"" + std::string(kIntent) +
                          "\" turns._\n\nDRAFT — must pass `skill verify`"),
            std::string::npos)
      << skill_md;
}

TEST(EnvelopeFromSteps, TakesAddresseeAndAmountKeysOfChangingSteps) {
  // Each step tests one boundary: mixed-case keys, a read-only tool, several matches in one step,
  // args that are an array, and a key that merely contains a matching word, as address_line does.
  const std::vector<TrajectoryStep> steps = {
      step("fx", "send_message", json{{"Channel", "x"}, {"text", "y"}}),
      step("fx", "list_messages", json{{"channel", "x"}}),  // read-only
      step("fx", "pay", json{{"to", "a"}, {"amount", 3}, {"CC", "b"}, {"memo", "m"}}),
      step("fx", "post_items", json::array({json{{"to", "a"}}})),  // args not an object
      step("fx", "ping", json{{"TARGET", "h"}, {"user_id", "u"}, {"address_line", "z"}}),
  };
  // Steps keep their order, and keys within a step are sorted by their original bytes, so "CC"
  // comes before "amount" because ASCII capitals sort first. Lower-casing serves the match alone;
  // the result keeps the key as written, so it can still be looked up in the args.
  EXPECT_EQ(envelope_from_steps(steps),
            (std::vector<SlotArgument>{{"fx", "send_message", "Channel"},
                                       {"fx", "pay", "CC"},
                                       {"fx", "pay", "amount"},
                                       {"fx", "pay", "to"},
                                       {"fx", "ping", "TARGET"},
                                       {"fx", "ping", "user_id"}}));
}

}  // namespace
}  // namespace orv::skill_proposer
