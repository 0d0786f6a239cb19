// `skill propose --for-trajectory` through the built binary in a temporary
// project: a real orv-core.db whose catalogue registers the stdio fixture
// server, and a gateway.db under MCP-servers/orv-console/ holding the turns.
// Each run must print exactly one compact JSON line and exit 0; the tests
// check that line and what the run left in both files and the skills folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/mcp_catalogue.h"
#include "skills_executor/skill_file.h"
#include "support/gateway_trajectories.h"
#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Lines = std::vector<std::string>;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Used both for recorded turns and as the intent of prepared skills, so a skill made from it
// matches the turns by text.
const std::string kAsk = "check my calendar events and search messages about the quarterly report";

// Two distinct reading calls; `query` is what changes from run to run.
std::string two_reads(const std::string& query) {
  // The query is pasted in without JSON escaping, so it must contain no quotes or backslashes.
  // Both calls succeed and use different tools, which meets the rule of two distinct tool calls.
  return R"([{"server":"fx","tool":"list_events","args":{"day":"today"},"ok":true},)"
         R"({"server":"fx","tool":"search_messages","args":{"query":")" +
         query + R"("},"ok":true}])";
}

// Keeps the raw output next to the parsed value, so a test can compare exact bytes or look at
// single members.
struct Answer {
  int code = -1;
  std::string line;  // the whole standard output
  json value;
};

// Prepares a project with one registered server, then lets a test add turns, skills and audit rows
// before asking about one turn. make_gateway() has to come before turn(), add_row() and mark(),
// because these use the path and shape it stores.
class SkillOfferE2E : public ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    fs::create_directories(dir_.path() / "skills");
    const std::int64_t id = add("fx", "node", {kFixture, "--proposer-tools"});
    std::vector<records::Tool> tools;
    for (const char* tool : {"list_events", "search_messages", "send_message", "feed_updates"})
      tools.push_back(records::Tool{tool, std::nullopt, json{{"type", "object"}}});
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
    // Starts with an empty intent table, so mappings from the base setup cannot affect an answer.
    exec(*db_, "DELETE FROM intent_mappings");
  }

  void make_gateway(GatewayShape shape = {}) {
    // The shape is remembered because rows must later be written with the columns this file really
    // has.
    shape_ = shape;
    gateway_ = make_trajectory_gateway(dir_.path(), shape);
  }
  // A learnable, successful turn of the person's web chat.
  std::int64_t turn(const std::string& at, const std::string& steps, const std::string& ask = kAsk,
                    std::optional<std::int64_t> prev = std::nullopt) {
    TrajectoryRow row;
    row.prompt_excerpt = ask;
    row.steps_json = steps;
    row.created_at = at;
    // Columns the chosen shape lacks are left unset; a prev id passed for a file without chain
    // columns is silently dropped.
    if (shape_.real_ask_gate) row.learnable_reason = "tool_use";
    if (shape_.chain) row.prev_trajectory_id = prev;
    return add_trajectory(gateway_, row, shape_);
  }
  // Writes the row as given, without the defaults of turn(), for tests that need a field turn()
  // does not offer or a deliberately unfit row.
  std::int64_t add_row(const TrajectoryRow& row) { return add_trajectory(gateway_, row, shape_); }

  // No embedding model is placed for this fixture; asks are compared with the lexical setting
  // switched on, so results depend on the wording of the asks.
  RunResult orv(std::vector<std::string> args) {
    auto options = in_project(dir_.path());
    options.env.emplace_back("ORV_SKILL_PROPOSER_NO_LLM", "1");
    options.env.emplace_back("ORV_SKILL_SIM_LEXICAL", "1");
    return run_orv(args, options);
  }
  // The per-turn answer for `id`: checked to be one compact line and exit 0.
  Answer propose(std::int64_t id) {
    const RunResult r = orv({"skill", "propose", "--for-trajectory", std::to_string(id)});
    Answer a{r.code, r.out, json()};
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The first newline must also be the last character, which rules out a second line and a
    // missing line end at once.
    EXPECT_TRUE(r.out.ends_with("\n") && r.out.find('\n') == r.out.size() - 1) << r.out;
    // Parsing with exceptions off gives a discarded value on bad JSON, so the test fails with the
    // output shown instead of throwing.
    a.value = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(a.value.is_discarded()) << r.out;
    if (!a.value.is_discarded()) {
      // Writing the parsed value out again gives no spaces and sorted keys, so equality proves the
      // answer is compact and its members are in name order.
      EXPECT_EQ(a.value.dump() + "\n", r.out) << "not compact";
    }
    return a;
  }
  // Builds the whole expected line, newline included, so it can be compared with the raw output
  // directly.
  static std::string none(const std::string& reason) { return json{{"kind", "none"}, {"reason", reason}}.dump() + "\n"; }

  // A self-made skill learned from `intent`, with its registry row.
  void add_self_made(const std::string& name, const std::string& state, const std::string& intent) {
    // The row is active just for the state "trusted". The intent goes into the provenance JSON,
    // where the command finds what the skill was learned from. No skill files are written, and the
    // values are pasted into the SQL, so they must not contain single quotes.
    exec(*db_, "INSERT INTO skills_registry (name, description, file_path, directory_path, lifecycle_state, origin, "
               "is_active, provenance) VALUES ('" + name + "', 'Calendar and messages digest', 'autonomous/" + name +
                   "/SKILL.md', 'autonomous', '" + state + "', 'autonomous', " + (state == "trusted" ? "1" : "0") +
                   ", '" + json{{"intent", intent}}.dump() + "')");
  }
  void add_audit(const std::string& name, const std::string& reason, const std::string& ago) {
    // "ago" is an SQLite time modifier such as '-3 days', counted from the current clock. Both
    // states are written as 'draft' whatever state the skill is in.
    exec(*db_, "INSERT INTO skill_audit_log (at, skill_name, from_state, to_state, actor, reason, detail) VALUES "
               "(datetime('now', '" + ago + "'), '" + name + "', 'draft', 'draft', 'user:text', '" + reason + "', '')");
  }
  Lines audit() {
    // COALESCE keeps a NULL state from turning the whole joined row into NULL. Sorting by id gives
    // the order of writing, which backdated times do not disturb.
    return texts(*db_, "SELECT skill_name || '|' || COALESCE(from_state, 'NULL') || '|' || COALESCE(to_state, 'NULL') "
                       "|| '|' || actor || '|' || reason || '|' || detail FROM skill_audit_log ORDER BY id");
  }
  Lines registry() { return texts(*db_, "SELECT name || '|' || COALESCE(lifecycle_state, '') FROM skills_registry ORDER BY name"); }
  std::string mark(std::int64_t id) { return trajectory_column(gateway_, id, "proposed_skill"); }

  GatewayShape shape_;
  fs::path gateway_;
};

// A single-turn ask made twice, exactly six hours apart, on today's file and
// on one without the chain columns.
class SingleTurnDraft : public SkillOfferE2E, public ::testing::WithParamInterface<GatewayShape> {};

TEST_P(SingleTurnDraft, AskMadeTwiceSixHoursApartDraftsAndOffers) {
  make_gateway(GetParam());
  // From 08:00 to 14:00 is exactly six hours, so this pair checks that the limit itself still
  // counts as far enough apart.
  const auto e = turn("2025-03-01 08:00:00", two_reads("quarterly report"));
  const auto t = turn("2025-03-01 14:00:00", two_reads("budget review"));
  const Answer a = propose(t);
  ASSERT_EQ(a.value.value("kind", ""), "offer") << a.line;
  const std::string name = a.value["skill"];
  EXPECT_TRUE(name.starts_with("auto-check-my-calendar-events-")) << name;
  EXPECT_EQ(a.value["trigger"], "check my calendar events");
  // The earlier ask comes first, then the turn that was asked about.
  EXPECT_EQ(a.value["ids"], json::array({e, t}));
  EXPECT_EQ(a.value["reoffer"], false);
  // Just the type is checked, so this test does not depend on whether the draft's steps count as
  // actions.
  EXPECT_TRUE(a.value["has_actions"].is_boolean());
  // The members in byte order of their names.
  Lines keys;
  for (const auto& [key, value] : a.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Lines{"description", "has_actions", "ids", "kind", "reoffer", "skill", "trigger"}));

  // The draft is on disk, registered as an inert draft, and loads.
  const fs::path file = dir_.path() / "skills" / "autonomous" / name / "SKILL.md";
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(file.parent_path() / "actions.json"));
  EXPECT_EQ(registry(), Lines{name + "|draft"});
  EXPECT_EQ(one(*db_, "SELECT is_active FROM skills_registry"), "0");
  // Loads the file with the skill loader itself and compares it with the answer, so the offer and
  // the file on disk cannot disagree on name or description.
  auto loaded = skills_executor::load_skill_file(file);
  ASSERT_TRUE(loaded) << loaded.error().chain();
  EXPECT_EQ(loaded->name, name);
  EXPECT_EQ(loaded->description, a.value["description"].get<std::string>());
  // Both turns carry the mark, which is why the repeated question at the end is refused.
  EXPECT_EQ(mark(e), name);
  EXPECT_EQ(mark(t), name);

  // The offered draft must also pass the separate verify command, as a person would run it next.
  const RunResult verified = orv({"skill", "verify", name});
  EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
  EXPECT_TRUE(verified.out.starts_with("✅ verify PASS")) << verified.out;

  // Both turns are used up: asking again about the same turn finds nothing.
  EXPECT_EQ(propose(t).line, none("this turn is not a learnable, successful ask"));
}

// The third shape field is false for the second case, and the name function reads it as "chain" to
// label the two runs.
INSTANTIATE_TEST_SUITE_P(Shapes, SingleTurnDraft,
                         ::testing::Values(GatewayShape{}, GatewayShape{true, true, false}),
                         [](const auto& info) { return info.param.chain ? "Today" : "WithoutChainColumns"; });

TEST_F(SkillOfferE2E, AnEarlierAskOneSecondShortOfSixHoursIsNoCandidate) {
  make_gateway();
  // From 08:00:01 to 14:00:00 is 5 hours, 59 minutes and 59 seconds; everything else matches the
  // accepted pair, so the time gap alone decides.
  const auto e = turn("2025-03-01 08:00:01", two_reads("quarterly report"));
  const auto t = turn("2025-03-01 14:00:00", two_reads("budget review"));
  EXPECT_EQ(propose(t).line, none("no earlier matching ask 6+ hours before"));
  EXPECT_EQ(mark(e), "NULL");
  EXPECT_EQ(registry(), Lines{});
  EXPECT_FALSE(fs::exists(dir_.path() / "skills" / "autonomous"));
}

TEST_F(SkillOfferE2E, ATwoTurnChainAskedTwiceDraftsAChain) {
  make_gateway();
  const std::string first = "check my calendar events for the coming week";
  const std::string second = "search the messages about the quarterly report";
  // Each turn makes a single call, so just the two turns taken together hold two distinct tools.
  const auto events = R"([{"server":"fx","tool":"list_events","args":{"day":"monday"},"ok":true}])";
  const auto search = [](const std::string& q) {
    return R"([{"server":"fx","tool":"search_messages","args":{"query":")" + q + R"("},"ok":true}])";
  };
  const auto e1 = turn("2025-03-01 08:00:00", events, first);
  // The link to e1 makes the two turns a chain. The second pair is linked the same way, and each
  // of its turns comes 6 hours and 5 minutes after its counterpart.
  const auto e2 = turn("2025-03-01 08:05:00", search("quarterly report"), second, e1);
  const auto t1 = turn("2025-03-01 14:05:00", events, first);
  const auto t2 = turn("2025-03-01 14:10:00", search("budget review"), second, t1);
  // The full name, ending included, is fixed here, so the same asks must give the same name on
  // each run.
  const std::string name = "auto-chain-check-my-calendar-events-ca3147";
  EXPECT_EQ(propose(t2).line,
            json({{"chain", {"fx", "fx"}}, {"description", "2 steps done together twice: fx, then fx"},
                  {"has_actions", false}, {"ids", {e1, e2, t1, t2}}, {"kind", "offer"}, {"reoffer", false},
                  {"skill", name}, {"trigger", "chain check my calendar events"}})
                    .dump() + "\n");
  EXPECT_TRUE(fs::exists(dir_.path() / "skills" / "autonomous" / name / "SKILL.md"));
  // The whole chain is used up in both occurrences, not just the two turns that end it.
  for (const auto id : {e1, e2, t1, t2}) EXPECT_EQ(mark(id), name) << id;
}

TEST_F(SkillOfferE2E, ATrustedMatchIsATipAndWritesNothing) {
  make_gateway();
  // Visited first and passed over: a retired skill of the same ask, and a
  // draft of another ask.
  add_self_made("auto-retired-digest-0f", "deprecated", kAsk);
  add_self_made("auto-printer-paper-9e", "draft", "order new printer paper for the office");
  add_self_made("auto-calendar-digest-1a2b", "trusted", kAsk);
  const auto e = turn("2025-03-01 08:00:00", two_reads("quarterly report"));
  const auto t = turn("2025-03-01 14:00:00", two_reads("budget review"));
  // The trigger comes from the skill's name without "auto-" and the last part:
  // auto-calendar-digest-1a2b gives "calendar digest". A tip carries no ids, because no turn is
  // used up.
  EXPECT_EQ(propose(t).line,
            R"({"kind":"tip","skill":"auto-calendar-digest-1a2b","trigger":"calendar digest"})" "\n");
  EXPECT_EQ(audit(), Lines{});
  EXPECT_EQ(registry(), (Lines{"auto-calendar-digest-1a2b|trusted", "auto-printer-paper-9e|draft",
                               "auto-retired-digest-0f|deprecated"}));
  // The turns stay unmarked, so a tip does not take them away from later proposals.
  EXPECT_EQ(mark(e), "NULL");
  EXPECT_EQ(mark(t), "NULL");
  EXPECT_FALSE(fs::exists(dir_.path() / "skills" / "autonomous"));
}

TEST_F(SkillOfferE2E, AnOfferedDraftWaitsSixHoursThenIsOfferedAgain) {
  make_gateway();
  const std::string name = "auto-calendar-digest-1a2b";
  add_self_made(name, "draft", kAsk);
  // Logs the offer through the command itself, so the row has the form the per-turn answer looks
  // for. It is backdated below instead of waiting.
  const RunResult logged = orv({"skill", "offer-log", name, "offered"});
  ASSERT_EQ(logged.code, 0) << logged.err;
  exec(*db_, "UPDATE skill_audit_log SET at = datetime('now', '-5 hours')");
  // There is no earlier ask in this file: a matching skill already exists, so one turn is enough
  // to reach the offer rules.
  const auto t = turn("2025-03-01 14:00:00", two_reads("budget review"));
  // Five hours is inside the six-hour wait. The turn must stay unmarked, since the same turn is
  // asked about again below.
  EXPECT_EQ(propose(t).line, none("offered within the last 6 hours"));
  EXPECT_EQ(mark(t), "NULL");

  exec(*db_, "UPDATE skill_audit_log SET at = datetime('now', '-7 hours')");
  // Seven hours is past the wait. "reoffer" is true because the skill existed before, and the ids
  // hold just the current turn.
  EXPECT_EQ(propose(t).line,
            json({{"description", "Calendar and messages digest"}, {"has_actions", false}, {"ids", {t}},
                  {"kind", "offer"}, {"reoffer", true}, {"skill", name}, {"trigger", "calendar digest"}})
                    .dump() + "\n");
  EXPECT_EQ(mark(t), name);
  // The handler itself logs no offer.
  EXPECT_EQ(audit(), Lines{name + "|draft|draft|user:text|offered|"});

  // A second logged offer: every later turn gets the same answer.
  add_audit(name, "offered", "-1 hours");
  const auto later = turn("2025-03-02 14:00:00", two_reads("sales figures"));
  EXPECT_EQ(propose(later).line, none("offered twice already"));
}

TEST_F(SkillOfferE2E, AfterADeclineTheThirdAskOffersAgain) {
  make_gateway();
  const std::string name = "auto-calendar-digest-1a2b";
  add_self_made(name, "candidate", kAsk);
  // The offer and the later decline are seeded in that order, giving the log the two rows that the
  // final count starts from.
  add_audit(name, "offered", "-3 days");
  add_audit(name, "declined offer", "-2 days");
  std::vector<std::int64_t> ids;
  for (const char* at : {"2025-03-02 09:00:00", "2025-03-03 09:00:00", "2025-03-04 09:00:00"})
    ids.push_back(turn(at, two_reads(at)));

  // Asking about a matching turn records it in the audit log, and that moves the count on: 1 of 3,
  // then 2 of 3, then an offer. The order of these calls is therefore part of the test.
  EXPECT_EQ(propose(ids[0]).line, none("declined before; 1 of 3 asks since"));
  EXPECT_EQ(propose(ids[1]).line, none("declined before; 2 of 3 asks since"));
  const Answer third = propose(ids[2]);
  EXPECT_EQ(third.value.value("kind", ""), "offer") << third.line;
  EXPECT_EQ(third.value["reoffer"], true);
  EXPECT_EQ(third.value["ids"], json::array({ids[2]}));
  // Turns that were counted but got no offer keep their mark unset; just the turn that brings the
  // offer is marked.
  EXPECT_EQ(mark(ids[0]), "NULL");
  EXPECT_EQ(mark(ids[2]), name);

  Lines asked;
  for (const auto id : ids)
    asked.push_back(name + "|candidate|candidate|system:per-turn|asked again|trajectory " + std::to_string(id));
  const Lines rows = audit();
  // Two seeded rows plus one "asked again" row for each of the three asks make five.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Lines(rows.begin() + 2, rows.end()), asked);
}

// A script call both runs made stays in the draft only when both turns were
// credited from an approval. The two cases are asks of unrelated words, so
// the first draft does not answer the second.
TEST_F(SkillOfferE2E, ScriptCallsStayOnlyWhenBothTurnsWereApproved) {
  const std::int64_t fx = add("fx", "node", {kFixture, "--proposer-tools"});
  std::vector<records::Tool> tools;
  // run_script has to be in the catalogue; otherwise its absence from a draft could come from an
  // unknown tool instead of a missing approval.
  for (const char* tool : {"list_events", "search_messages", "run_script"})
    tools.push_back(records::Tool{tool, std::nullopt, json{{"type", "object"}}});
  ASSERT_TRUE(db_->replace_server_tools(fx, tools));
  make_gateway();
  struct Case {
    std::string ask;
    std::optional<std::string> e_credit, t_credit;
    bool kept;
  };
  const std::vector<Case> cases = {
      {kAsk, "approval", "approval", true},
      {"show upcoming meetings then look up chats mentioning invoices", "approval", std::nullopt, false},
  };
  int day = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ask);
    const auto with_script = [](const std::string& query) {
      // substr(1) drops the opening bracket of the two_reads list, so the script call and the two
      // reads form one JSON array of three steps.
      return R"([{"server":"fx","tool":"run_script","args":{"cmd":"sync"},"ok":true},)" + two_reads(query).substr(1);
    };
    // The rows are built by hand because turn() has no way to set credited_from.
    TrajectoryRow e, t;
    for (auto* r : {&e, &t}) {
      r->prompt_excerpt = c.ask;
      r->learnable_reason = "tool_use";
    }
    // Each case gets its own day, with its two turns six hours apart. The day is pasted after a
    // "0", so this works for up to nine cases.
    e.created_at = "2025-03-0" + std::to_string(day) + " 08:00:00";
    e.steps_json = with_script("quarterly report");
    e.credited_from = c.e_credit;
    t.created_at = "2025-03-0" + std::to_string(day) + " 14:00:00";
    t.steps_json = with_script("budget review");
    t.credited_from = c.t_credit;
    ++day;
    add_row(e);
    const Answer a = propose(add_row(t));
    // The second case is still offered: without the script call, the two reads remain and meet the
    // two-tool rule.
    ASSERT_EQ(a.value.value("kind", ""), "offer") << a.line;
    const std::string actions =
        read_file(dir_.path() / "skills" / "autonomous" / a.value["skill"].get<std::string>() / "actions.json");
    // Checks the stored actions, not the answer, since the answer does not list the steps.
    EXPECT_EQ(actions.find("run_script") != std::string::npos, c.kept) << actions;
  }
}

TEST_F(SkillOfferE2E, AFileWithoutTheRealAskGateIsTooOld) {
  // The second field switches off the real-ask gate, so turn() leaves learnable_reason unset. The
  // two turns would otherwise match, which leaves the shape of the file as the reason for the
  // refusal.
  make_gateway(GatewayShape{true, false, true});
  turn("2025-03-01 08:00:00", two_reads("quarterly report"));
  const auto t = turn("2025-03-01 14:00:00", two_reads("budget review"));
  EXPECT_EQ(propose(t).line, none("gateway.db predates the real-ask gate"));
}

// A recorded argument that reads like an unfilled variable: the draft is
// written, but its replay check fails, and that is recorded instead of an offer.
TEST_F(SkillOfferE2E, ADraftFailingItsReplayCheckIsNotOffered) {
  make_gateway();
  // The literal {{WHO}} is the same in both turns, so it is kept as a plain argument, and the
  // replay check then finds a variable that nothing fills.
  const std::string steps =
      R"([{"server":"fx","tool":"list_events","args":{"day":"today"},"ok":true},)"
      R"({"server":"fx","tool":"send_message","args":{"to":"{{WHO}}","text":"see you"},"ok":true}])";
  const std::string ask = "check my calendar events and tell the team about the standup";
  turn("2025-03-01 08:00:00", steps, ask);
  const auto t = turn("2025-03-01 14:00:00", steps, ask);
  const Answer a = propose(t);
  ASSERT_EQ(a.value.value("kind", ""), "none") << a.line;
  const std::string reason = a.value["reason"];
  const std::string name = "auto-check-my-calendar-events-78fd31";
  const std::string failure = "verify FAIL for '" + name + "': unresolved variable {{WHO}} in step args";
  // The check's own message is passed on whole after the prefix, and the same text must appear as
  // the detail of the audit row below.
  EXPECT_EQ(reason, "replay check failed: " + failure);
  // The failed draft stays registered as a draft; just the offer is withheld.
  EXPECT_EQ(registry(), Lines{name + "|draft"});
  // The check's own verdict row comes first, then the offer's.
  const Lines rows = audit();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].starts_with(name + "|draft|draft|user:cli|verify|")) << rows[0];
  EXPECT_EQ(rows[1], name + "|draft|draft|system:per-turn|no offer: replay check failed|" + failure);
}

// The turns that are answered before any earlier ask is looked for.
TEST_F(SkillOfferE2E, PerTurnReasons) {
  make_gateway();
  // A matching earlier ask is there, so only the turn's own rule answers.
  turn("2025-03-01 08:00:00", two_reads("quarterly report"));
  // The arguments differ but the tool is the same, which shows that the rule counts distinct tools
  // and not distinct calls.
  const std::string one_tool_twice =
      R"([{"server":"fx","tool":"list_events","args":{"day":"today"},"ok":true},)"
      R"({"server":"fx","tool":"list_events","args":{"day":"tomorrow"},"ok":true}])";
  const std::string steps = two_reads("budget review");
  // Starts from a row that meets the rules and lets the caller spoil one field, so each expected
  // reason can be traced to a single change.
  const auto row = [&](auto&& change) {
    TrajectoryRow r;
    r.prompt_excerpt = kAsk;
    r.steps_json = steps;
    r.created_at = "2025-03-01 14:00:00";
    r.learnable_reason = "tool_use";
    change(r);
    return r;
  };
  const std::string not_learnable = "this turn is not a learnable, successful ask";
  struct Case {
    const char* label;
    std::optional<TrajectoryRow> row;  // none: an id with no row
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"acknowledgement words", row([](auto& r) { r.prompt_excerpt = "ok do it now"; }), "rule 1/2: not a real ask"},
      {"command-line conversation", row([](auto& r) { r.conversation_id = "cli:session"; }), "rule 1/2: not a real ask"},
      {"one tool twice", row([&](auto& r) { r.steps_json = one_tool_twice; }),
       "rule 5: fewer than two distinct tool calls"},
      {"abandoned", row([](auto& r) { r.outcome = "abandoned"; }), not_learnable},
      {"failure", row([](auto& r) { r.outcome = "failure"; }), not_learnable},
      {"corrected", row([](auto& r) { r.user_signal = "corrected"; }), not_learnable},
      {"no learnable reason", row([](auto& r) { r.learnable_reason = std::nullopt; }), not_learnable},
      {"already used", row([](auto& r) { r.proposed_skill = "auto-other-1a"; }), not_learnable},
      {"no such id", std::nullopt, not_learnable},
      {"no time", row([](auto& r) { r.created_at = std::nullopt; }), "no earlier matching ask 6+ hours before"},
  };
  for (const auto& c : cases) {
    // The rows pile up in the same file, but they share one time or have none, so none of them is
    // an ask six hours before another. The id 999 lies far above the few rows added here.
    const std::int64_t id = c.row ? add_row(*c.row) : 999;
    EXPECT_EQ(propose(id).line, none(c.reason)) << c.label;
  }
  // No case may leave a draft or an audit row, so both tables are checked once after the loop.
  EXPECT_EQ(registry(), Lines{});
  EXPECT_EQ(audit(), Lines{});
}

TEST_F(SkillOfferE2E, AMissingGatewayIsAnErrorAnswerAndNothingIsCreated) {
  // The failure is reported as an ordinary "none" answer with exit code 0, which propose() checks,
  // so a caller can parse it like the rest.
  EXPECT_EQ(propose(1).line, none("error: open gateway.db"));
  EXPECT_FALSE(fs::exists(dir_.path() / "MCP-servers"));

  const fs::path folder = dir_.path() / "MCP-servers" / "orv-console";
  fs::create_directories(folder);
  EXPECT_EQ(propose(1).line, none("error: open gateway.db"));
  // SQLite can create a database file when it opens a missing one; the folder must still be empty,
  // so the command must not open it in that way.
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace orv::testing
