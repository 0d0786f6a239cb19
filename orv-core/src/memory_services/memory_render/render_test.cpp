// MEMORY.md renderings of real memory.db fixtures: the header, the budgets
// from the environment, the section order, de-duplication across lists,
// project scoping of pins, the two notes, tag diversity and undated facts.
#include "memory_render/render.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory_render/profile_store.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"

namespace orv::memory::render {
namespace {

using orv::testing::exec;

// Each test stores facts in a fresh fixture database, renders them under a budget, and checks the
// Markdown, the section counters or the bullets. Budgets start from the environment, so the
// fixture clears the render variables first and a test sets its own before it builds a budget.
// Dates are mostly given relative to now, which keeps facts inside or outside the seven-day window
// whenever the tests run. Expected headers are rebuilt from the time the rendering reports, so a
// minute that passes during a test cannot make them differ.
constexpr std::string_view kHeading = "# MEMORY.md — rendered from memory.db\n";
constexpr std::string_view kItalic =
    "_Pinned facts first, then what's new this week, then this project's memories, then global — ranked by "
    "importance, tag, recency._\n\n";

// `scope` goes in as finished text, either "global" or the project's id with its quoted name if it
// has one.
std::string stamp(const std::string& at, const std::string& scope) {
  return "<!-- rendered by orv-core memory_render at " + at + " · scope: " + scope +
         " · this is a SNAPSHOT: edits here are overwritten on the next render — pin a memory instead "
         "(`orv-core mem pin`) -->\n";
}

// The search resumes one byte after each hit, so overlapping matches count as well.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One chunk of memory.db.
struct Fact {
  // The tests fill this with designated initializers, which C++ requires in declaration order;
  // moving a field breaks calls that name it together with its neighbours.
  std::string id{};
  std::string text{};
  std::optional<std::string> tag{};
  std::optional<std::int64_t> importance{};
  std::optional<std::string> project{};
  bool pinned = false;
  // An SQLite date modifier. The default of 30 days keeps a fact out of "What's new" unless a test
  // makes it younger.
  std::string age = "-30 days";             // created_at relative to now
  // When set, this date replaces `created_at` in the candidate query.
  std::optional<std::string> valid_at{};    // stored as given
  std::optional<std::string> review_after{};  // stored as given
};

// `add` writes one fact, `budget` builds the limits and `render` runs the rendering. A test that
// changes the variables must do so before it calls `budget`, which reads them at that moment.
class Render : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    env_.set("ORV_TZ", "UTC");
    env_.set("ORV_PACKET_HOST_TRUST_ALL", nullptr);
    // Values left in the caller's environment would change the limits that `budget` reads, and
    // with them the expected sections.
    env_.set("ORV_MEMORY_RENDER_BUDGET", nullptr);
    env_.set("ORV_MEMORY_RENDER_BULLETS", nullptr);
    // A plain ASSERT in the base SetUp would return from that function alone; this wrapper ends
    // the present one as well.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
  }
  void add(const Fact& f) {
    db_->with([&](db::Connection& c) {
      auto st = c.prepare(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, chunk_tag, importance, "
          "project_id, pinned, created_at, valid_at, review_after) VALUES (?1, 'memory/f.md', 1, 1, ?2, 'h', 'm', "
          "?3, ?4, ?5, ?6, datetime('now', ?7), ?8, ?9)");
      ASSERT_TRUE(st);
      // The arguments follow ?1 to ?9 in number, and ?7 is the age handed to `datetime`, not a
      // stored value.
      ASSERT_TRUE(st->bind_all(f.id, f.text, f.tag, f.importance, f.project, std::int64_t{f.pinned ? 1 : 0}, f.age,
                               f.valid_at, f.review_after));
      ASSERT_TRUE(st->step());
    });
  }
  RenderOutput render(RenderBudget budget) {
    auto out = memory_render(*db_, budget);
    EXPECT_TRUE(out) << out.error().chain();
    // On an error the test gets an empty output, so its later checks fail normally instead of
    // reading a missing value.
    return out ? *out : RenderOutput{};
  }
  static RenderBudget budget(std::optional<std::string> project = std::nullopt) {
    RenderBudget b = RenderBudget::from_env();
    b.project_id = std::move(project);
    return b;
  }
  // The tags of the bullets of one section, in order.
  static std::vector<std::string> section_tags(const RenderOutput& out, std::string_view section) {
    std::vector<std::string> tags;
    for (const RenderedBullet& b : out.bullets) {
      // For "[GOTCHA] text" the bracket is found at 7, and six characters from position 1 give
      // "GOTCHA". It suits sections whose bullets start with a tag in brackets.
      if (b.section == section) tags.push_back(b.text.substr(1, b.text.find(']') - 1));
    }
    return tags;
  }
  orv::testing::EnvGuard env_;
};

TEST_F(Render, AnEmptyMemoryGivesTheHeaderAlone) {
  const RenderOutput out = render(budget());
  EXPECT_TRUE(std::regex_match(out.rendered_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)"))) << out.rendered_at;
  EXPECT_EQ(out.markdown, std::string(kHeading) + stamp(out.rendered_at, "global") + std::string(kItalic));
  // Bytes, not characters: the em dash takes three bytes in UTF-8, so the 38 characters of the
  // heading make 40. The budget is counted in the same unit.
  EXPECT_EQ(kHeading.size(), 40u);
  EXPECT_EQ(kItalic.size(), 132u);
  EXPECT_EQ(out.chars, out.markdown.size());
  EXPECT_TRUE(out.bullets.empty());
  EXPECT_EQ(out.pinned + out.profile + out.fresh + out.project + out.global + out.continuity, 0u);

  // The stamp names the project, with its name when one is given.
  RenderBudget named = budget("p-1");
  EXPECT_NE(render(named).markdown.find(" · scope: p-1 · "), std::string::npos);
  named.project_name = "Alpha";
  EXPECT_NE(render(named).markdown.find(" · scope: p-1 \"Alpha\" · "), std::string::npos);
}

TEST_F(Render, TheHeaderIsWholeEvenPastTheBudget) {
  add({.id = "p", .text = "Always answer in English", .tag = "PREF", .pinned = true});
  add({.id = "g", .text = "Important global fact", .importance = 9});
  RenderBudget b = budget();
  // The heading and the italic line alone take 40 + 132 = 172 bytes, so the limit is passed before
  // the stamp is counted. The header still comes out whole, and neither fact gets in.
  b.max_chars = 100;
  const RenderOutput out = render(b);
  EXPECT_EQ(out.markdown, std::string(kHeading) + stamp(out.rendered_at, "global") + std::string(kItalic));
  EXPECT_TRUE(out.bullets.empty());
}

TEST_F(Render, BudgetsComeFromTheEnvironment) {
  // One string is put into both variables, so a row shows two clamps at once: "150" is raised to
  // 1000 characters but stays 150 bullets, and "+1500" stays 1500 characters but drops to 200
  // bullets. A leading space, trailing letters or a minus sign gives the defaults rather than a
  // clamped number.
  const struct {
    const char* value;
    std::size_t chars;
    std::size_t bullets;
  } cases[] = {
      {nullptr, 12000, 80}, {"500", 1000, 200},     {"2", 1000, 5},   {"50000", 20000, 200},
      {" 12", 12000, 80},   {"12abc", 12000, 80}, {"", 12000, 80},  {"+1500", 1500, 200},
      {"-5", 12000, 80},    {"99999999999999999999999", 12000, 80}, {"150", 1000, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    env_.set("ORV_MEMORY_RENDER_BUDGET", c.value);
    env_.set("ORV_MEMORY_RENDER_BULLETS", c.value);
    const RenderBudget b = RenderBudget::from_env();
    EXPECT_EQ(b.max_chars, c.chars);
    EXPECT_EQ(b.max_bullets, c.bullets);
    // The environment sets the two limits alone; project, database path and host are left to the
    // caller.
    EXPECT_FALSE(b.project_id || b.project_name || b.core_db_path || b.host);
  }
}

TEST_F(Render, SectionsComeInTheirOrder) {
  // The profile section is meant for trusted hosts, and SetUp has cleared this variable, so it is
  // set here before rendering for "cursor".
  env_.set("ORV_PACKET_HOST_TRUST_ALL", "1");
  add({.id = "b", .text = "Never push to main directly", .tag = "BOUNDARY", .pinned = true});
  add({.id = "i", .text = "Name is Ada Lovelace", .tag = "IDENTITY", .pinned = true});
  add({.id = "p", .text = "Prefers tabs over spaces", .tag = "pref", .pinned = true});
  add({.id = "d", .text = "Chose SQLite for storage", .tag = "DECISION", .pinned = true});
  add({.id = "n", .text = "Keeps notes in Obsidian", .pinned = true});
  add({.id = "h", .text = "Check the inbox every morning", .tag = "heartbeat", .pinned = true});
  // The one fact added here that is younger than seven days. It is not pinned and has no
  // importance, so its DECISION tag is what makes it a candidate.
  add({.id = "f", .text = "Migrated the build to Ninja", .tag = "DECISION", .age = "-1 days"});
  add({.id = "a", .text = "Alpha ships on Thursdays", .importance = 8, .project = "A"});
  add({.id = "g", .text = "Gotcha with WAL checkpoints", .tag = "GOTCHA"});
  // The table has to exist before a profile can be stored in it.
  ASSERT_TRUE(reflection::ensure_profile_table(*db_));
  ASSERT_TRUE(reflection::store_profile(*db_, "Enjoys mountain hiking on weekends",
                                        user_time::rfc3339_utc_text(std::chrono::system_clock::now()), 1, 1));
  auto core = db::Database::new_((dir_.path() / "orv-core.db").string());
  ASSERT_TRUE(core) << core.error().chain();
  exec(**core, "INSERT INTO work_logs (timestamp, category, message, project_id) VALUES ('2025-01-02 10:00:00', "
               "'feature', 'Wired the renderer', 'A')");

  RenderBudget b = budget("A");
  b.project_name = "Alpha";
  b.core_db_path = (dir_.path() / "orv-core.db").string();
  b.host = "cursor";
  const RenderOutput out = render(b);
  const std::string& md = out.markdown;
  // Most pieces hold a heading, its bullet and the closing empty line, so an extra bullet in such
  // a section would break the match. The profile heading is given just in part, and its bullet is
  // matched separately.
  const std::vector<std::string> order = {
      "## Boundaries\n- Never push to main directly\n\n",
      "## Identity (profile",
      "- Enjoys mountain hiking on weekends\n",
      "## Identity\n- Name is Ada Lovelace\n\n",
      "## Preferences\n- Prefers tabs over spaces\n\n",
      "## Decisions\n- Chose SQLite for storage\n\n",
      "## Notes\n- Keeps notes in Obsidian\n\n",
      "## What's new (last 7 days)\n- [DECISION] Migrated the build to Ninja\n\n",
      "## Project: Alpha (live)\n- Alpha ships on Thursdays\n\n",
      "## Recent & important (live)\n- [GOTCHA] Gotcha with WAL checkpoints\n\n",
      "## Where we left off\n- 2025-01-02 · feature · Wired the renderer\n",
  };
  std::size_t at = 0;
  for (const std::string& piece : order) {
    // Each search starts where the last piece ended, so a section that comes too early is reported
    // as missing.
    const std::size_t found = md.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << md;
    at = found + piece.size();
  }
  EXPECT_EQ(at, md.size()) << "the work log is the last block, with no empty line after it";
  EXPECT_EQ(md.find("inbox"), std::string::npos) << "a heartbeat pin is in no section";
  // The fresh fact would also qualify for the global section; one occurrence shows that it is not
  // repeated there.
  EXPECT_EQ(occurrences(md, "Migrated the build"), 1u);
  // One bullet each from Boundaries, Identity, Preferences, Decisions and Notes; the heartbeat pin
  // is not counted.
  EXPECT_EQ(out.pinned, 5u);
  EXPECT_EQ(out.profile, 1u);
  EXPECT_EQ(out.fresh, 1u);
  EXPECT_EQ(out.project, 1u);
  EXPECT_EQ(out.global, 1u);
  EXPECT_EQ(out.continuity, 1u);
  EXPECT_EQ(out.chars, md.size());

  // `ordered_json` keeps the keys as they stand in the text, whereas plain `json` would sort them
  // and hide a wrong order.
  const auto j = nlohmann::ordered_json::parse(render_output_json(out));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"markdown", "project_id", "project_name", "pinned", "profile", "fresh",
                                            "project", "global", "continuity", "chars", "rendered_at", "bullets"}));
  EXPECT_EQ(j["project_name"], "Alpha");
  EXPECT_EQ(j["markdown"], md);
  EXPECT_EQ(j["bullets"][0].dump(),
            R"({"chunk_id":"b","section":"Boundaries","text":"Never push to main directly","pinned":true})");
  EXPECT_EQ(j["bullets"].size(), out.bullets.size());
}

TEST_F(Render, AMemoryInBothListsShowsOnce) {
  // The two facts differ in id and project but not in text, so it is the text that marks them as
  // duplicates. The project section comes first and keeps the bullet; the global section is left
  // with nothing and loses its heading too.
  add({.id = "a", .text = "Deploys go through the staging cluster first", .importance = 8, .project = "A"});
  add({.id = "g", .text = "Deploys go through the staging cluster first", .importance = 8});
  const RenderOutput out = render(budget("A"));
  EXPECT_EQ(occurrences(out.markdown, "staging cluster"), 1u) << out.markdown;
  EXPECT_EQ(out.project, 1u);
  EXPECT_EQ(out.global, 0u);
  EXPECT_EQ(out.markdown.find("## Recent & important"), std::string::npos);
}

// The candidate query returns pinned facts of every project, so the limit to the rendered project
// has to come from the rendering itself. That is why the global rendering and the one for B are
// checked as well as A.
TEST_F(Render, APinnedFactOfAProjectShowsOnlyInItsRendering) {
  add({.id = "pa", .text = "Alpha uses the blue palette", .tag = "PREF", .project = "A", .pinned = true});
  add({.id = "pg", .text = "Writes commit messages in English", .tag = "PREF", .pinned = true});
  const struct {
    std::optional<std::string> project;
    std::size_t alpha;
  } cases[] = {{std::nullopt, 0}, {"A", 1}, {"B", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project.value_or("<global>"));
    const RenderOutput out = render(budget(c.project));
    EXPECT_EQ(occurrences(out.markdown, "blue palette"), c.alpha);
    EXPECT_EQ(occurrences(out.markdown, "commit messages"), 1u);
  }
}

TEST_F(Render, PinnedBulletsCarryTheReviewAndContradictionNotes) {
  // The review date has passed, so the bullet gets the question, with its 12 days counted from
  // `created_at`. "later" is older but its review date lies ahead, so age alone adds no note.
  add({.id = "r", .text = "Prefers green tea", .tag = "PREF", .pinned = true, .age = "-12 days", .review_after = "2000-01-01 00:00:00"});
  add({.id = "c", .text = "Releases every Friday", .tag = "DECISION", .pinned = true});
  add({.id = "later", .text = "Review date still ahead", .tag = "PREF", .pinned = true, .age = "-40 days",
       .review_after = "2999-01-01 00:00:00"});
  // `status` is left to the column's default, which the query for open contradictions must match
  // for the note to appear. The import text has a list marker and a second line, and the expected
  // note shows neither.
  exec(*db_,
       "INSERT INTO memory_contradictions (native_chunk_id, import_chunk_id, native_text, import_text) "
       "VALUES ('c', 'imp-1', 'Releases every Friday', '- Moved to monthly releases\nwith more detail')");
  const std::string md = render(budget()).markdown;
  EXPECT_NE(md.find("## Preferences\n- Prefers green tea  (said 12 days ago — still true?)\n"
                    "- Review date still ahead\n\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("## Decisions\n- Releases every Friday  — newer evidence disagrees: “Moved to monthly "
                    "releases”\n\n"),
            std::string::npos)
      << md;
}

TEST_F(Render, APinnedSectionWhoseBulletsDoNotFitKeepsItsHeading) {
  add({.id = "p", .text = std::string(400, 'x'), .tag = "PREF", .pinned = true});
  RenderBudget b = budget();
  // This makes 412 bytes. Heading and italic line take 172, so less than 240 is left once the
  // stamp is added, too little for the 400-byte fact. At least 40 bytes remain, enough for the
  // 15-byte section heading.
  b.max_chars = kHeading.size() + 200 + 132 + 40;  // the stamp line is under 200 bytes
  const RenderOutput out = render(b);
  EXPECT_TRUE(out.markdown.ends_with("## Preferences\n\n")) << out.markdown;
  EXPECT_EQ(out.pinned, 0u);
}

TEST_F(Render, DiversityTakesAtMostAShareOfOneTagInTheFirstWalk) {
  const char* words[] = {"amber", "birch", "cedar", "delta", "ember", "fjord", "grove", "heath", "inlet", "jetty"};
  for (int i = 0; i < 8; ++i) {
    // Each text combines two different words, so the facts are not taken for duplicates of one
    // another and all eight can be listed.
    add({.id = "g" + std::to_string(i), .text = std::string(words[i]) + " gotcha number " + words[9 - i] + "s",
         .tag = "GOTCHA", .importance = 9});
  }
  add({.id = "p0", .text = "pattern about kayaks", .tag = "PATTERN", .importance = 7});
  add({.id = "p1", .text = "pattern about lanterns", .tag = "PATTERN", .importance = 7});
  const struct {
    // At cap 10 the share is ⌈0.3 × 10⌉ = 3: the first walk takes three GOTCHA and both PATTERN
    // facts, and the second adds the five GOTCHA left over. At cap 5 the share is ⌈1.5⌉ = 2, which
    // gives two and two, then one more GOTCHA.
    std::size_t cap;
    std::vector<std::string> tags;
  } cases[] = {
      // cap 10: 3 of a tag first, the rest only in the second walk.
      {10, {"GOTCHA", "GOTCHA", "GOTCHA", "PATTERN", "PATTERN", "GOTCHA", "GOTCHA", "GOTCHA", "GOTCHA", "GOTCHA"}},
      // cap 5: never fewer than 2.
      {5, {"GOTCHA", "GOTCHA", "PATTERN", "PATTERN", "GOTCHA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    RenderBudget b = budget();
    b.max_bullets = c.cap;
    const RenderOutput out = render(b);
    EXPECT_EQ(section_tags(out, "Recent & important (live)"), c.tags) << out.markdown;
    // The share per tag changes the order but leaves no place empty while facts remain.
    EXPECT_EQ(out.global, c.cap);
  }
}

TEST_F(Render, TheProjectSectionIsCappedOnlyWhenGlobalFactsWait) {
  const char* words[] = {"amber", "birch", "cedar", "delta", "ember", "fjord", "grove", "heath", "inlet", "jetty"};
  for (int i = 0; i < 10; ++i) {
    add({.id = "a" + std::to_string(i), .text = std::string("project ") + words[i], .importance = 8, .project = "A"});
  }
  RenderBudget b = budget("A");
  b.max_bullets = 10;
  // This must run before the global fact is added: with nothing waiting, the project may use all
  // ten bullets.
  EXPECT_EQ(render(b).project, 10u);
  add({.id = "g", .text = "a global kestrel", .importance = 9});
  const RenderOutput out = render(b);
  // The same ten facts are now held to seven to leave room for global ones. Only one global fact
  // exists, so the rendering ends with 7 + 1 = 8 bullets, below the limit of ten.
  EXPECT_EQ(out.project, 7u);
  EXPECT_EQ(out.global, 1u);
}

TEST_F(Render, ADateWithATIsUndatedAndStaysOutOfWhatsNew) {
  const std::string t_now = user_time::stored_text(user_time::UtcDateTime(std::chrono::system_clock::now()));
  std::string t_form = t_now;
  // Index 10 is the separator between date and time. With a "T" there `epoch_days` reads nothing,
  // so the fact is not recent although its date is now.
  t_form[10] = 'T';
  add({.id = "t", .text = "Undated by its T separator", .tag = "NOTE", .importance = 7, .valid_at = t_form});
  // NOTE is not among the tags that qualify a fact, so importance 7 is what admits these four. Tag
  // and importance are equal, which leaves the date to decide the order.
  add({.id = "x", .text = "Ninety days old fact", .tag = "NOTE", .importance = 7, .age = "-90 days"});
  add({.id = "f", .text = "Fresh from yesterday", .tag = "NOTE", .importance = 7, .age = "-1 days"});
  add({.id = "now", .text = "Dated right now", .tag = "NOTE", .importance = 7, .valid_at = t_now});
  const RenderOutput out = render(budget());
  const std::string& md = out.markdown;
  const auto fresh_at = md.find("## What's new (last 7 days)\n- [NOTE] Dated right now\n- [NOTE] Fresh from yesterday\n\n");
  EXPECT_NE(fresh_at, std::string::npos) << md;
  // The undated fact still appears, but behind one that is ninety days old.
  const auto global_at = md.find("## Recent & important (live)\n- [NOTE] Ninety days old fact\n"
                                 "- [NOTE] Undated by its T separator\n\n");
  EXPECT_NE(global_at, std::string::npos) << md;
  EXPECT_EQ(occurrences(md, "Undated"), 1u);
}

}  // namespace
}  // namespace orv::memory::render
