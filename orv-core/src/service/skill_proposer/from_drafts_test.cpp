// Proposed automations from the autonomous drafts on a real core file, the
// drafts' actions.json files in a temporary folder: which drafts are
// list-shaped, the report lines, the stored row, the dry run and the repeat.
#include "skill_proposer/from_drafts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// Fixture that seeds drafts as registry rows plus files, runs the proposer into a string, and
// reads the stored automations back as plain text for comparison.
class FromDrafts : public orv::testing::CoreDbTest {
 protected:
  // A self-made skill whose SKILL.md (absolute path) has `actions` beside it
  // as actions.json; no file when `actions` is null.
  void add_draft(const std::string& name, const char* actions, const std::string& state = "draft",
                 const std::string& description = "Reads the feed") {
    const auto file = dir_.path() / "skills" / name / "SKILL.md";
    dir_.write("skills/" + name + "/SKILL.md", "---\nname: " + name + "\n---\n");
    if (actions) dir_.write("skills/" + name + "/actions.json", actions);
    // The values are spliced into the SQL text unescaped, so names, descriptions and states given
    // here must not contain a single quote.
    exec(*db_, "INSERT INTO skills_registry (name, description, file_path, origin, lifecycle_state, is_active) "
               "VALUES ('" + name + "', '" + description + "', '" + file.string() + "', 'autonomous', '" + state +
                   "', 0)");
  }
  // Runs the proposer, expects success, and gives the report split into lines without their
  // newlines.
  Strings run(bool dry_run = false) {
    std::string report;
    const Status s = propose_from_drafts(*db_, dry_run, skills_registry::buffer_sink(report));
    EXPECT_TRUE(s) << s.error().chain();
    Strings lines;
    // For "a\nb\n" the start moves 0, 2, 4 and stops at the size, so the final newline adds no
    // empty line. A last line without a newline is taken whole, because `substr` clamps the huge
    // length that npos gives.
    for (std::size_t start = 0; start < report.size();) {
      const std::size_t end = report.find('\n', start);
      lines.push_back(report.substr(start, end - start));
      start = end == std::string::npos ? report.size() : end + 1;
    }
    return lines;
  }
  // One text per row, its columns joined by "|". In SQL a NULL in a join makes the whole text
  // NULL, so only columns expected to be set belong here; `notify_json` is checked separately for
  // that reason.
  Strings automations() {
    return texts(*db_, "SELECT name || '|' || description || '|' || trigger_json || '|' || actions_json || '|' || "
                       "state_json || '|' || enabled FROM automations ORDER BY name");
  }
};

// Four steps that cover the mapping: the leading one has no server and is passed over,
// `Feed_Updates` becomes the trigger with its arguments, and the two after it become the actions
// in order.
constexpr const char* kFeedChain =
    R"({"initial_steps":[{"server":"","tool":"note"},{"server":"fx","tool":"Feed_Updates","args":{"n":3}},)"
    R"({"server":"fx","tool":"search_messages","args":{"query":"{{TOPIC}}"}},{"server":"fx","tool":"send_message"}]})";

// Only the first two drafts qualify. The others give no report line at all: a tool named just
// "feed", no actions.json, malformed JSON, `initial_steps` as an object instead of an array, and a
// deprecated skill whose steps would otherwise do.
TEST_F(FromDrafts, ListShapedDraftsBecomeDisabledAutomations) {
  add_draft("auto-a-feed-1", kFeedChain);
  add_draft("auto-b-playlist-2", R"({"initial_steps":[{"server":"fx","tool":"get_playlist","args":{}}]})", "trusted",
            "Plays: the usual");
  add_draft("auto-c-feed-3", R"({"initial_steps":[{"server":"fx","tool":"feed"}]})");
  add_draft("auto-d-none-4", nullptr);
  add_draft("auto-e-bad-5", "{not json");
  add_draft("auto-f-array-6", R"({"initial_steps":{"server":"fx","tool":"list_events"}})");
  add_draft("auto-g-gone-7", R"({"initial_steps":[{"server":"fx","tool":"list_events"}]})", "deprecated");

  // The playlist draft has nothing after its trigger, so its chain reads "summarize to the
  // console". The state in brackets is the skill's own, draft or trusted.
  EXPECT_EQ(run(), (Strings{"✅ proposed automation 'auto-a-feed-1' (disabled, from the draft skill): when "
                            "fx.Feed_Updates has new items → fx.search_messages → fx.send_message",
                            "✅ proposed automation 'auto-b-playlist-2' (disabled, from the trusted skill): when "
                            "fx.get_playlist has new items → summarize to the console"}));
  // A step without `args` is stored with an empty object, and the `{{TOPIC}}` placeholder is
  // stored unfilled. The last field is `enabled`, 0 for both rows.
  EXPECT_EQ(automations(),
            (Strings{"auto-a-feed-1|Proposed from 1 of your chats: Reads the feed|"
                     R"({"args":{"n":3},"integration":"fx","tool":"Feed_Updates"}|)"
                     R"([{"args":{"query":"{{TOPIC}}"},"integration":"fx","tool":"search_messages"},)"
                     R"({"args":{},"integration":"fx","tool":"send_message"}]|)"
                     R"({"last_seen_ids":[],"proposed_from":[],"proposed_skill":"auto-a-feed-1"}|0)",
                     "auto-b-playlist-2|Proposed from 1 of your chats: Plays: the usual|"
                     R"({"args":{},"integration":"fx","tool":"get_playlist"}|[]|)"
                     R"({"last_seen_ids":[],"proposed_from":[],"proposed_skill":"auto-b-playlist-2"}|0)"}));
  // These columns are the same for both rows: an interval of 60 minutes, posting to chat on, no
  // runs yet, five events per run, and a final 1 that says `notify_json` is NULL.
  EXPECT_EQ(texts(*db_, "SELECT interval_minutes || '|' || post_to_chat || '|' || run_count || '|' || "
                        "max_events_per_run || '|' || (notify_json IS NULL) FROM automations"),
            (Strings{"60|1|0|5|1", "60|1|0|5|1"}));

  // A second run skips both and says nothing was proposed.
  EXPECT_EQ(run(), (Strings{"   'auto-a-feed-1' already exists — skipped", "   'auto-b-playlist-2' already exists — skipped",
                            "No draft starts with a list-shaped call — nothing to propose."}));
  // The repeat must leave the two rows alone rather than add copies.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM automations"), "2");
}

// The draft that is not list-shaped gets no line here either, so the dry run lists the same drafts
// as a real run would.
TEST_F(FromDrafts, TheDryRunReportsEveryListShapedDraftAndWritesNothing) {
  add_draft("auto-a-feed-1", kFeedChain);
  add_draft("auto-c-feed-3", R"({"initial_steps":[{"server":"fx","tool":"feed"}]})");
  EXPECT_EQ(run(/*dry_run=*/true),
            (Strings{"would propose 'auto-a-feed-1' (draft): when fx.Feed_Updates has new items → "
                     "fx.search_messages → fx.send_message"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM automations"), "0");

  // Also when its automation exists.
  EXPECT_EQ(run().size(), 1u);
  // The dry run never looks for an existing automation, so it still gives one "would propose" line
  // where a real run would say the name already exists.
  EXPECT_EQ(run(/*dry_run=*/true).size(), 1u);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM automations"), "1");
}

// The closing line depends on the count alone, so it must read the same with and without the dry
// run.
TEST_F(FromDrafts, NoListShapedDraftGivesTheClosingLineOnly) {
  add_draft("auto-c-feed-3", R"({"initial_steps":[{"server":"fx","tool":"feed"}]})");
  for (bool dry_run : {false, true})
    EXPECT_EQ(run(dry_run), (Strings{"No draft starts with a list-shaped call — nothing to propose."}));
}

}  // namespace
}  // namespace orv::skill_proposer
