// Vault resolution: the statement built from each rule, and its run over a
// real memory.db with the vault's exceptions and the preview counts.
#include "memory/vault_resolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/fact_group_store.h"
#include "memory/vaults.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::memory::vaults {
namespace {

// Tests the resolver at two levels: the pure functions by exact comparison of text, parameters and
// counts, and the full run against a database filled by the VaultResolve fixture. Table cases pair
// a rule set with its expected outcome. In the database tests, add, vault_row and override_row
// write rows directly, then ids or sorted_ids resolves a vault and returns the chunk ids. The base
// statement is spelled out here instead of using kSelectionBase, so a change to that constant
// fails the plan tests.
constexpr std::string_view kBase =
    "SELECT id, path, scope, chunk_tag, text, created_at, project_id FROM memory_chunks "
    "WHERE archived = 0 AND invalid_at IS NULL";
// Expected in every plan case except those that name an import scope or set include_imports.
constexpr std::string_view kNoImports = " AND scope NOT LIKE 'import:%'";

// Starts from default rules and lets the callback change them, so a case shows only the fields it
// is about.
VaultRules rules_with(auto&& set) {
  VaultRules r;
  set(r);
  return r;
}

// Compares the whole statement, so clause order, parentheses and placeholder numbers are all
// pinned, not just the presence of a clause.
TEST(VaultPlan, StatementAndParametersForEachRule) {
  struct Case {
    const char* name;
    VaultRules rules;
    std::string tail;  // after the base statement
    std::vector<std::string> params;
  };
  // In the escaping case, `50%\x` must become `50\%\\x%`: the literal percent and backslash are
  // escaped, and only the final percent stays a wildcard. The blank scope in the same case turns
  // into a bare "%".
  const std::vector<Case> cases = {
      {"defaults", {}, std::string(kNoImports), {}},
      {"an import scope keeps imports",
       rules_with([](VaultRules& r) { r.scopes = {" import:chatgpt "}; }),
       " AND (scope LIKE ?1 ESCAPE '\\')",
       {"import:chatgpt%"}},
      {"include_imports drops the import clause",
       rules_with([](VaultRules& r) { r.include_imports = true; }), "", {}},
      {"literal underscore, backslash and percent; a blank scope admits all",
       rules_with([](VaultRules& r) { r.scopes = {"my_scope", "50%\\x", "  "}; }),
       " AND (scope LIKE ?1 ESCAPE '\\' OR scope LIKE ?2 ESCAPE '\\' OR scope LIKE ?3 ESCAPE '\\')" +
           std::string(kNoImports),
       {"my\\_scope%", "50\\%\\\\x%", "%"}},
      {"tags trimmed and upper-cased as SQLite's UPPER does (ASCII only), a blank tag for untagged",
       rules_with([](VaultRules& r) { r.tags = {" work ", "", "Ünï"}; }),
       std::string(kNoImports) + " AND UPPER(COALESCE(chunk_tag,'')) IN (?1,?2,?3)",
       {"WORK", "", "ÜNï"}},
      {"project alone",
       rules_with([](VaultRules& r) {
         // The project is bound with its spaces, unlike tags and scopes. Both pinned scopes are
         // blank, so no OR group appears.
         r.project = " proj-A ";
         r.pinned_scopes = {"", "   "};
       }),
       std::string(kNoImports) + " AND project_id = ?1",
       {" proj-A "}},
      {"project with pinned scopes",
       rules_with([](VaultRules& r) {
         r.project = "p";
         // The blank entry takes no number: the project is ?1, "notes%" is ?2 and the escaped
         // "a_b" is ?3.
         r.pinned_scopes = {" notes ", "", "a_b"};
       }),
       std::string(kNoImports) + " AND (project_id = ?1 OR scope LIKE ?2 ESCAPE '\\' OR scope LIKE ?3 ESCAPE '\\')",
       {"p", "notes%", "a\\_b%"}},
      {"pinned scopes without a project are ignored",
       rules_with([](VaultRules& r) { r.pinned_scopes = {"notes"}; }), std::string(kNoImports), {}},
      {"since_days 0", rules_with([](VaultRules& r) { r.since_days = 0; }), std::string(kNoImports), {}},
      {"since_days -5", rules_with([](VaultRules& r) { r.since_days = -5; }), std::string(kNoImports), {}},
      {"since_days 30", rules_with([](VaultRules& r) { r.since_days = 30; }),
       std::string(kNoImports) + " AND created_at >= datetime('now', ?1)",
       {"-30 days"}},
      {"hosts normalised, empty ones dropped",
       rules_with([](VaultRules& r) { r.hosts = {" www.Example.COM ", "www.", "  ", "a_b.org"}; }),
       std::string(kNoImports) +
           " AND ((source_host = ?1 OR source_host LIKE ?2 ESCAPE '\\') OR (source_host = ?3 OR source_host "
           "LIKE ?4 ESCAPE '\\'))",
       {"example.com", "%.example.com", "a_b.org", "%.a\\_b.org"}},
      {"hosts that all normalise away add nothing",
       rules_with([](VaultRules& r) { r.hosts = {"www.www.", " "}; }), std::string(kNoImports), {}},
      {"every rule, numbered across clauses",
       rules_with([](VaultRules& r) {
         // Traces the numbering through all clauses: scope ?1, tag ?2, project ?3, pinned scope
         // ?4, age ?5, and two for the single host, ?6 for the exact match and ?7 for its
         // subdomains.
         r.scopes = {"notes"};
         r.tags = {"t"};
         r.project = "p";
         r.pinned_scopes = {"pin"};
         r.since_days = 7;
         r.hosts = {"h.io"};
         // Has no counterpart in the expected tail: this flag does not change the statement.
         r.include_profile = true;
       }),
       " AND (scope LIKE ?1 ESCAPE '\\')" + std::string(kNoImports) +
           " AND UPPER(COALESCE(chunk_tag,'')) IN (?2) AND (project_id = ?3 OR scope LIKE ?4 ESCAPE '\\')"
           " AND created_at >= datetime('now', ?5) AND ((source_host = ?6 OR source_host LIKE ?7 ESCAPE '\\'))",
       {"notes%", "T", "p", "pin%", "-7 days", "h.io", "%.h.io"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SelectionPlan plan = selection_plan(c.rules, 42);
    EXPECT_EQ(plan.sql, std::string(kBase) + c.tail);
    EXPECT_EQ(plan.params, c.params);
    // The id is only carried along for the override query; it appears in neither the text nor the
    // parameters.
    EXPECT_EQ(plan.vault_id, 42);
  }
}

TEST(VaultPlan, NormalisesHosts) {
  const std::vector<std::string> in = {" www.Example.COM ", "www.www.a.org", "WWW.B.org", "www.",
                                       "   ",               "www. c.org",    "Straße.de"};
  EXPECT_EQ(normalise_hosts(in),
            (std::vector<std::string>{"example.com", "a.org", "www.b.org", " c.org", "straße.de"}));
}

// The defaults describe a live, untagged "web" chunk with no project or host, so a test names only
// what it varies.
struct Row {
  std::string id;
  std::string scope = "web";
  std::optional<std::string> tag{};
  std::optional<std::string> project{};
  std::optional<std::string> host{};
  int archived = 0;
};

class VaultResolve : public orv::testing::MemoryDbTest {
 protected:
  // The text is derived from the id, which lets a test predict it. created_at is not set here but
  // left to the schema.
  void add(const Row& r) {
    auto done = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO memory_chunks (id, path, text, hash, model, scope, chunk_tag, project_id, source_host, "
          "archived) VALUES (?1, 'MEMORY.md', ?2, 'h', 'm', ?3, ?4, ?5, ?6, ?7)",
          r.id, "text of " + r.id, r.scope, r.tag, r.project, r.host, std::int64_t{r.archived});
    });
    // ASSERT_TRUE returns from this helper only; the calling test carries on after a failed
    // insert.
    ASSERT_TRUE(done) << done.error().chain();
  }
  // A set invalid_at takes the chunk out of both the selection and the include lookup.
  void hide(const std::string& id) {
    orv::testing::exec(*db_, "UPDATE memory_chunks SET invalid_at = datetime('now') WHERE id = '" + id + "'");
  }
  // A vault row with these rules; its id.
  std::int64_t vault_row(const std::string& name, const std::string& rules_json = "{}") {
    orv::testing::exec(*db_, "INSERT INTO memory_vaults (name, rules_json) VALUES ('" + name + "', '" +
                                 rules_json + "')");
    // Reads the id back by name, so each vault in a test needs its own name.
    return std::stoll(orv::testing::one(*db_, "SELECT id FROM memory_vaults WHERE name = '" + name + "'"));
  }
  // Accepts ids that match no chunk; the exceptions test relies on that for "a-missing".
  void override_row(std::int64_t vault, const std::string& chunk, const std::string& action) {
    orv::testing::exec(*db_, "INSERT INTO memory_vault_overrides (vault_id, chunk_id, action) VALUES (" +
                                 std::to_string(vault) + ", '" + chunk + "', '" + action + "')");
  }
  std::vector<std::string> ids(const Vault& vault) {
    auto chunks = resolve(*db_, vault);
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failed resolution is reported and yields an empty list.
    EXPECT_TRUE(chunks) << chunks.error().chain();
    std::vector<std::string> out;
    if (chunks)
      for (const auto& c : *chunks) out.push_back(c.id);
    return out;
  }
  // The statement has no ORDER BY, so ids are sorted before comparing. The rules are passed in
  // memory and the stored rules_json is not read.
  std::vector<std::string> sorted_ids(const VaultRules& rules) {
    auto out = ids(Vault{vault_id_, "v", rules, ""});
    std::sort(out.begin(), out.end());
    return out;
  }
  // Set by a test from vault_row; sorted_ids passes it on, and it decides whose overrides apply.
  std::int64_t vault_id_ = 0;
};

// One shared set of chunks serves all cases. "archived", "forgotten" and "superseded" are each
// non-live in a different way and must appear in no expected list.
TEST_F(VaultResolve, RulesSelectLiveChunks) {
  add({.id = "plain"});
  add({.id = "under", .scope = "a_b"});
  // Differs from "a_b" only where LIKE's underscore would match any character, so an unescaped
  // scope would select this chunk as well.
  add({.id = "anychar", .scope = "axb"});
  add({.id = "imported", .scope = "import:chatgpt"});
  add({.id = "tagged", .tag = "Work"});
  // An empty tag as opposed to a NULL one; a blank tag rule must find both.
  add({.id = "blank-tag", .tag = ""});
  add({.id = "accent", .tag = "Ünï"});
  add({.id = "stamped", .scope = "code", .project = "p"});
  add({.id = "pinned", .scope = "notes"});
  add({.id = "site", .host = "example.com"});
  add({.id = "sub", .host = "docs.example.com"});
  // Ends in "example.com" without a dot before it, so the subdomain pattern "%.example.com" must
  // not match.
  add({.id = "lookalike", .host = "badexample.com"});
  add({.id = "old"});
  add({.id = "archived", .archived = 1});
  add({.id = "forgotten"});
  add({.id = "superseded"});
  // Sixty days back puts this chunk clearly outside the 30-day window used below.
  orv::testing::exec(*db_, "UPDATE memory_chunks SET created_at = datetime('now', '-60 days') WHERE id = 'old'");
  hide("forgotten");
  // "plain" replaces "superseded": the first stays live and the second drops out of every
  // selection.
  auto moved = db_->with([&](db::Connection& c) {
    return fact_groups::record_supersession(c, "plain", "superseded", "reconcile: replaced");
  });
  ASSERT_TRUE(moved) << moved.error().chain();

  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    VaultRules rules;
    V want;
  };
  const std::vector<Case> cases = {
      {"defaults: everything live but imports", {},
       V{"accent", "anychar", "blank-tag", "lookalike", "old", "pinned", "plain", "site", "stamped", "sub",
         "tagged", "under"}},
      {"an import scope", rules_with([](VaultRules& r) { r.scopes = {"import:"}; }), V{"imported"}},
      {"a literal underscore", rules_with([](VaultRules& r) { r.scopes = {"a_b"}; }), V{"under"}},
      {"tag in another case", rules_with([](VaultRules& r) { r.tags = {" work"}; }), V{"tagged"}},
      {"a tag with letters beyond ASCII as stored", rules_with([](VaultRules& r) { r.tags = {"Ünï"}; }),
       V{"accent"}},
      {"a blank tag selects untagged and empty tags",
       rules_with([](VaultRules& r) {
         r.tags = {""};
         // The scope prefix "a" narrows the result to the chunks in "a_b" and "axb", both with a
         // NULL tag.
         r.scopes = {"a"};
       }),
       V{"anychar", "under"}},
      {"project alone", rules_with([](VaultRules& r) { r.project = "p"; }), V{"stamped"}},
      {"project with a pinned scope",
       rules_with([](VaultRules& r) {
         r.project = "p";
         // "pinned" has no project and gets in through its scope alone, while "stamped" gets in
         // through its project.
         r.pinned_scopes = {"notes"};
       }),
       V{"pinned", "stamped"}},
      {"since_days 30 leaves the old chunk out",
       rules_with([](VaultRules& r) {
         // The scope and the blank tag leave six candidates; the age limit removes "old", which
         // makes five.
         r.since_days = 30;
         r.scopes = {"web"};
         r.tags = {""};
       }),
       V{"blank-tag", "lookalike", "plain", "site", "sub"}},
      {"since_days -5 adds no limit",
       rules_with([](VaultRules& r) {
         // Same scope and tag as the case above, so "old" coming back shows that a negative count
         // sets no limit.
         r.since_days = -5;
         r.scopes = {"web"};
         r.tags = {""};
       }),
       V{"blank-tag", "lookalike", "old", "plain", "site", "sub"}},
      {"a host with www. and capitals, and its subdomains only",
       rules_with([](VaultRules& r) { r.hosts = {" www.EXAMPLE.com"}; }), V{"site", "sub"}},
      {"include_imports with every scope", rules_with([](VaultRules& r) { r.include_imports = true; }),
       V{"accent", "anychar", "blank-tag", "imported", "lookalike", "old", "pinned", "plain", "site", "stamped", "sub",
         "tagged", "under"}},
  };
  // This vault has no overrides, so the results depend on the rules alone.
  vault_id_ = vault_row("v");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted_ids(c.rules), c.want);
  }
}

// The rules select r1, r2 and r3. Excluding r2 leaves two and including x2 makes three; the other
// overrides must change nothing.
TEST_F(VaultResolve, ExceptionsRemoveAndAppendOnlyLiveChunks) {
  for (const char* id : {"r1", "r2", "r3"}) add({.id = id, .scope = "keep"});
  add({.id = "x1", .scope = "other"});
  add({.id = "x2", .scope = "other"});
  add({.id = "gone-archived", .scope = "other", .archived = 1});
  add({.id = "gone-forgotten", .scope = "other"});
  add({.id = "gone-superseded", .scope = "other"});
  hide("gone-forgotten");
  ASSERT_TRUE(db_->with([&](db::Connection& c) {
    return fact_groups::record_supersession(c, "x1", "gone-superseded", "reconcile: replaced");
  }));
  const std::int64_t id = vault_row("v", R"({"scopes":["keep"]})");
  const std::int64_t other = vault_row("w");
  override_row(id, "r2", "exclude");        // selected: removed
  override_row(id, "x1", "exclude");        // not selected: nothing
  override_row(id, "a-missing", "include");  // no such chunk
  // These three exist but are not live, so the include lookup returns no row for them.
  override_row(id, "gone-archived", "include");
  override_row(id, "gone-forgotten", "include");
  override_row(id, "gone-superseded", "include");
  override_row(id, "r1", "include");  // already selected: not twice
  override_row(id, "x2", "include");
  override_row(other, "r3", "exclude");  // another vault's exception

  const Vault vault = get_by_name(*db_, "v").value();
  auto chunks = resolve(*db_, vault);
  ASSERT_TRUE(chunks) << chunks.error().chain();
  ASSERT_EQ(chunks->size(), 3u);
  // Rule members come in no promised order, so the first two are sorted, while the include is
  // checked at its exact position.
  std::vector<std::string> rule_members = {(*chunks)[0].id, (*chunks)[1].id};
  std::sort(rule_members.begin(), rule_members.end());
  EXPECT_EQ(rule_members, (std::vector<std::string>{"r1", "r3"}));
  // The include comes after every rule member, with all its columns.
  EXPECT_EQ((*chunks)[2], (VaultChunk{"x2", "MEMORY.md", "other", std::nullopt, "text of x2",
                                      (*chunks)[2].created_at, std::nullopt}));
  // The comparison above takes created_at from the result itself and so cannot fail on it; this
  // line checks that a value is there.
  EXPECT_TRUE((*chunks)[2].created_at);
}

TEST_F(VaultResolve, IncludesComeInOverrideOrder) {
  add({.id = "base", .scope = "keep"});
  for (const char* id : {"i1", "i2", "i3"}) add({.id = id, .scope = "other"});
  const std::int64_t id = vault_row("v", R"({"scopes":["keep"]})");
  for (const char* chunk : {"i1", "i2", "i3"}) override_row(id, chunk, "include");
  // Reads the overrides with the same filter and no ORDER BY, so the expected order follows
  // SQLite's own rather than assuming insertion order.
  const auto order = orv::testing::texts(
      *db_, "SELECT chunk_id FROM memory_vault_overrides WHERE vault_id = " + std::to_string(id));
  std::vector<std::string> want = {"base"};
  want.insert(want.end(), order.begin(), order.end());
  // Uses ids, not sorted_ids, because the order is what is being tested.
  EXPECT_EQ(ids(get_by_name(*db_, "v").value()), want);
}

TEST_F(VaultResolve, UnreadableRowsAreSkipped) {
  add({.id = "good"});
  add({.id = "bad"});
  add({.id = "bad-include", .scope = "other"});
  // The stored bytes are not valid UTF-8, so reading the text fails. "bad" covers the skip in the
  // main selection, "bad-include" the same skip in the single-chunk lookup.
  orv::testing::exec(*db_,
                     "UPDATE memory_chunks SET text = CAST(X'C328' AS TEXT) WHERE id IN ('bad', 'bad-include')");
  vault_id_ = vault_row("v", R"({"scopes":["web"]})");
  override_row(vault_id_, "bad-include", "include");
  EXPECT_EQ(ids(get_by_name(*db_, "v").value()), (std::vector<std::string>{"good"}));
}

TEST_F(VaultResolve, FailuresOfTheStatementAndTheExceptions) {
  add({.id = "c"});
  // SQLite treats an unbound placeholder as NULL, so without the exact count check this plan would
  // run and ?3 would silently match nothing.
  const SelectionPlan three_for_two{
      "SELECT id, path, scope, chunk_tag, text, created_at, project_id FROM memory_chunks "
      "WHERE id = ?1 OR id = ?2 OR id = ?3",
      {"c", "d"},
      1};
  auto miscount = run_selection(*db_, three_for_two);
  ASSERT_FALSE(miscount);
  EXPECT_EQ(miscount.error().message(), "Wrong number of parameters passed to query. Got 2, needed 3");

  auto broken = run_selection(*db_, SelectionPlan{"SELECT id FROM no_such_table", {}, 1});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("no_such_table"), std::string::npos);

  // The selection itself still works; the error comes from preparing the override query. The vault
  // needs no stored row, since resolve uses only its rules and id.
  orv::testing::exec(*db_, "DROP TABLE memory_vault_overrides");
  auto no_exceptions = resolve(*db_, Vault{1, "v", {}, ""});
  ASSERT_FALSE(no_exceptions);
  EXPECT_NE(no_exceptions.error().message().find("memory_vault_overrides"), std::string::npos);
}

// The project selects s1, s2 and s3; s3 is excluded and "elsewhere" is appended, which gives a
// total of 3.
TEST_F(VaultResolve, PreviewCountsAndProjectLeg) {
  add({.id = "s1", .scope = "code", .tag = "Work", .project = "p"});
  add({.id = "s2", .scope = "code", .project = "p"});
  add({.id = "s3", .scope = "notes", .tag = "Work", .project = "p"});
  add({.id = "elsewhere", .scope = "notes", .project = "q"});
  add({.id = "stored-away", .scope = "notes", .project = "q", .archived = 1});
  const std::int64_t id = vault_row("proj", R"({"project":"p"})");
  override_row(id, "s3", "exclude");
  override_row(id, "elsewhere", "include");
  override_row(id, "stored-away", "include");  // counted, never resolved

  auto shown = preview(*db_, "proj");
  ASSERT_TRUE(shown) << shown.error().chain();
  EXPECT_EQ(shown->vault, "proj");
  EXPECT_EQ(shown->total, 3u);
  EXPECT_EQ(shown->by_scope, (std::map<std::string, std::uint64_t>{{"code", 2}, {"notes", 1}}));
  // s2 and "elsewhere" have no tag. s3 is tagged "Work" but excluded, so only s1 counts there.
  EXPECT_EQ(shown->by_tag, (std::map<std::string, std::uint64_t>{{"(untagged)", 2}, {"Work", 1}}));
  // Two include rows but one added chunk: "stored-away" is archived and is counted only here.
  EXPECT_EQ(shown->include_overrides, 2u);
  EXPECT_EQ(shown->exclude_overrides, 1u);
  ASSERT_TRUE(shown->project_leg);
  EXPECT_EQ(shown->project_leg->stamped, 2u);
  EXPECT_EQ(shown->project_leg->pinned, 1u);  // the include alone
  ASSERT_EQ(shown->ids.size(), 3u);
  // Includes follow the rule members, so the appended chunk is last.
  EXPECT_EQ(shown->ids[2], "elsewhere");

  // A vault without a project has no leg; the value form sorts its keys.
  vault_row("plain", R"({"scopes":["zzz"]})");
  // No chunk has a scope starting with "zzz", so this also shows that an empty result is a valid
  // preview, not an error.
  auto empty = preview(*db_, "plain");
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_FALSE(empty->project_leg);
  EXPECT_EQ(preview_value(*empty).dump(),
            R"({"by_scope":{},"by_tag":{},"exclude_overrides":0,"ids":[],"include_overrides":0,)"
            R"("project_leg":null,"total":0,"vault":"plain"})");
  EXPECT_EQ(preview_value(*shown)["project_leg"].dump(), R"({"pinned":1,"stamped":2})");

  auto missing = preview(*db_, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no vault named 'x'");
}

TEST(VaultPreviewCounts, PinnedNeverBelowZeroAndPinnedScopesCount) {
  Vault vault{1, "v", {}, ""};
  vault.rules.project = "p";
  // Fields are id, path, scope, tag, text, created_at and project. Only "a" matches project "p":
  // "b" has none and "c" differs in case, so one is stamped and two fall to pinned.
  const std::vector<VaultChunk> chunks = {{"a", "m", "code", {}, "t", {}, "p"},
                                          {"b", "m", "notes", {}, "t", {}, {}},
                                          {"c", "m", "notes", {}, "t", {}, "P"}};
  const VaultPreview leg = preview_of(vault, chunks, 0, 0);
  ASSERT_TRUE(leg.project_leg);
  EXPECT_EQ(leg.project_leg->stamped, 1u);  // exact match only
  EXPECT_EQ(leg.project_leg->pinned, 2u);
  // With no chunks both parts of the leg are zero, and the two override counts come back exactly
  // as passed in.
  const VaultPreview none = preview_of(vault, {}, 4, 5);
  EXPECT_EQ(none.project_leg->stamped, 0u);
  EXPECT_EQ(none.project_leg->pinned, 0u);
  EXPECT_EQ(none.include_overrides, 4u);
  EXPECT_EQ(none.exclude_overrides, 5u);
}

}  // namespace
}  // namespace orv::memory::vaults
