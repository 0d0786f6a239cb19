// The recall's as-of rules, principal filters and scope parser; the recall
// itself on real memory.db files through the keyword search.
#include "memory_search/recall.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "memory_search/search_job.h"
#include "db/database.h"
#include "memory/embed_seams.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory_search {
namespace {

using orv::memory::SearchResult;
using orv::testing::exec;

// A copy of kAsOfHint, which is local to recall.cpp; a change to the wording there must be
// repeated here.
constexpr std::string_view kHint = ": use YYYY-MM-DD or YYYY-MM-DD HH:MM:SS (UTC)";

// Accepted inputs are paired with the instant they become, refused ones with the quoted form that
// the message must show.
TEST(AsOf, ParsedOrRefused) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"2024-03-05", "2024-03-05 23:59:59"},
      {"  2024-03-05\n", "2024-03-05 23:59:59"},
      {"2024-02-29", "2024-02-29 23:59:59"},
      {" 2024-03-05 07:08:09 ", "2024-03-05 07:08:09"},
      {"2024-12-31 23:59:59", "2024-12-31 23:59:59"},
  };
  for (const auto& [in, want] : accepted) {
    auto got = parse_as_of(in);
    ASSERT_TRUE(got) << in << ": " << got.error().message();
    EXPECT_EQ(*got, want) << in;
  }
  // The "T", the fraction and the "Z" are refused here although normalize_instant copes with them:
  // that leniency is for stored values, not for what a caller types. The last but one case shows
  // that the message keeps the outer blanks and the newline, escaped, because it quotes the
  // untrimmed text.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"2024-03-05T07:08:09", "\"2024-03-05T07:08:09\""},
      {"2024-03-05 07:08:09.5", "\"2024-03-05 07:08:09.5\""},
      {"2024-03-05 07:08:09Z", "\"2024-03-05 07:08:09Z\""},
      {"2023-02-29", "\"2023-02-29\""},
      {"2024-13-01", "\"2024-13-01\""},
      {"2024-03-05 24:00:00", "\"2024-03-05 24:00:00\""},
      {"yesterday", "\"yesterday\""},
      {" say \"now\"\n", "\" say \\\"now\\\"\\n\""},
      {"", "\"\""},
  };
  for (const auto& [in, quoted] : refused) {
    auto got = parse_as_of(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().message(), "as_of " + quoted + std::string(kHint));
  }
}

// Checks the clean-up of stored times first, then uses it through valid_at, where the bounds are
// normalised but the instant is taken as it is.
TEST(AsOf, ValidityBoundsAfterNormalising) {
  EXPECT_EQ(normalize_instant("2024-03-05T23:59:59Z"), "2024-03-05 23:59:59");
  EXPECT_EQ(normalize_instant("2024-03-05T23:59:59.123ZZ"), "2024-03-05 23:59:59");
  EXPECT_EQ(normalize_instant("2024-03-05"), "2024-03-05");
  const std::string at = "2024-03-05 23:59:59";
  struct Case {
    std::optional<std::string> from, to;
    bool valid;
  };
  // The instant is the last second of March 5. A start equal to it counts as valid, an end equal
  // to it does not. A bare end date of March 5 sorts before the instant, so that chunk is already
  // over, while March 6 sorts after it and the chunk still holds.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {"2024-03-05T23:59:59Z", std::nullopt, true},
      {"2024-03-05 23:59:59", std::nullopt, true},
      {"2024-03-06 00:00:00", std::nullopt, false},
      // A bare date is a prefix of the instant, so it is the smaller.
      {"2024-03-05", std::nullopt, true},
      {std::nullopt, "2024-03-05T23:59:59Z", false},
      {std::nullopt, "2024-03-06", true},
      {"2024-01-01", "2024-03-05", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_at(c.from, c.to, at), c.valid) << c.from.value_or("-") << " .. " << c.to.value_or("-");
  }
}

TEST(SurfaceFromScope, Cases) {
  // The refusals each break one condition: an empty name, a near miss of the kind, an unsupported
  // kind, a capital letter in the prefix, a missing second colon, and no colon at all.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"workbench:channel:slack", "slack"},
      {"workbench:surface:zed", "zed"},
      {"workbench:surface:a:b:c", "a:b:c"},
      {"workbench:surface:", std::nullopt},
      {"workbench:surfaces:zed", std::nullopt},
      {"workbench:integration:zed", std::nullopt},
      {"Workbench:surface:zed", std::nullopt},
      {"workbench:surface", std::nullopt},
      {"web", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [scope, want] : cases) EXPECT_EQ(surface_from_scope(scope), want) << scope;
}

// Builds hits from id and owner pairs; a null owner leaves principal_id unset, which stands for an
// unowned row.
std::vector<SearchResult> owned(std::initializer_list<std::pair<const char*, const char*>> rows) {
  std::vector<SearchResult> out;
  for (const auto& [id, owner] : rows) {
    SearchResult r;
    r.chunk_id = id;
    if (owner) r.principal_id = owner;
    out.push_back(std::move(r));
  }
  return out;
}

// Keeps the order of the hits, so comparisons on its result also check that filtering did not
// reorder them.
std::vector<std::string> ids(const std::vector<SearchResult>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.chunk_id);
  return out;
}

// One list covers the three ownership states: own, unowned and foreign. The foreign row "c" must
// go in every mode, and just "b" changes sides between soft and hard.
TEST(RetainPrincipal, SoftKeepsUnownedHardAndStrictDoNot) {
  const auto hits = owned({{"a", "principal:me"}, {"b", nullptr}, {"c", "principal:other"}, {"d", "principal:me"}});
  auto soft = hits;
  retain_principal(soft, "principal:me", true);
  EXPECT_EQ(ids(soft), (std::vector<std::string>{"a", "b", "d"}));
  auto hard = hits;
  retain_principal(hard, "principal:me", false);
  EXPECT_EQ(ids(hard), (std::vector<std::string>{"a", "d"}));
  auto strict = hits;
  retain_principal_strict(strict, "principal:me");
  EXPECT_EQ(ids(strict), (std::vector<std::string>{"a", "d"}));
  // Byte for byte: no case folding, no trimming.
  auto folded = hits;
  retain_principal(folded, "Principal:me", false);
  EXPECT_TRUE(folded.empty());
}

// Gives the tests below the db_ handle of the base fixture under a name of their own, which Recall
// then extends.
class MemoryFile : public orv::testing::MemoryDbTest {};

TEST_F(MemoryFile, StrictFilterReadsTheStoredPrincipal) {
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id) VALUES "
       "('a', 'p', 't', 'h', 'm', 'principal:me'), ('b', 'p', 't', 'h', 'm', NULL),"
       "('c', 'p', 't', 'h', 'm', 'principal:other')");
  // What the hits claimed is overwritten by what the rows hold.
  auto hits = owned({{"c", "principal:me"}, {"b", "principal:me"}, {"a", nullptr}, {"gone", "principal:me"}});
  filter_to_principal(*db_, hits, "principal:me");
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"a"}));
  EXPECT_EQ(hits[0].principal_id, "principal:me");

  // An empty list returns before any read and must stay empty.
  std::vector<SearchResult> none;
  filter_to_principal(*db_, none, "principal:me");
  EXPECT_TRUE(none.empty());
}

TEST(StrictFilter, FailedReadDropsEveryHit) {
  orv::testing::TempDir dir;
  auto db = orv::testing::open_core(dir.path() / "empty.db");
  // Both hits already claim the requested principal, so an empty result proves that the claim is
  // not used as a fallback when the read fails.
  auto hits = owned({{"a", "principal:me"}, {"b", "principal:me"}});
  filter_to_principal(*db, hits, "principal:me");
  EXPECT_TRUE(hits.empty());
}

// The recall end to end: the keyword search over a real memory.db (no model
// can load, so the search answers from keywords), then this recall's rules.
class Recall : public MemoryFile {
 protected:
  void SetUp() override {
    // Must come first, since the inserts below need the database that the base fixture opens.
    MemoryFile::SetUp();
    orv::memory::embeddings::reset_embeddings_for_testing();
    // A loader that fails on every call keeps the tests on keyword results, whatever models the
    // machine has.
    orv::memory::embeddings::set_embedder_loader(
        [](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
            -> Result<std::unique_ptr<embed_runner::TextEmbedder>> { return fail("no model in tests"); });
    // Clears these variables so that the shell running the tests cannot change filtering,
    // expansion or result counts; a null value means unset.
    for (const char* name : {"ORV_CONTINUITY_HARD_FILTER", "ORV_MEMORY_GRAPH_EXPANSION", "ORV_RECALL_TRACE",
                             "ORV_MEMORY_TOP_K", "ORV_STACK", "DEBUG"}) {
      env_.set(name, nullptr);
    }
    // The three texts share the word "zebra", so one query finds them all and differences in the
    // results come from the recall's own rules. Between them the rows cover an own, a foreign and
    // an unowned chunk.
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id, created_at) VALUES "
         "('mine', 'a.md', 'the zebra crossing near home', 'h1', 'm', 'principal:me', '2024-03-01 00:00:00'),"
         "('theirs', 'b.md', 'a zebra at the zoo', 'h2', 'm', 'principal:other', '2024-03-01 00:00:00'),"
         "('nobody', 'c.md', 'zebra stripes pattern', 'h3', 'm', NULL, '2024-03-01 00:00:00')");
  }
  void TearDown() override {
    // The loader is set through free functions and so outlives the fixture object; it is cleared
    // here to keep the failing one out of later tests.
    orv::memory::embeddings::set_embedder_loader({});
    orv::memory::embeddings::reset_embeddings_for_testing();
  }
  // Marks top_k as explicit, so the search uses 10 as given; that leaves room for the three seeded
  // rows.
  RecallRequest request(std::optional<std::string> principal = std::nullopt) const {
    RecallRequest r;
    r.principal = std::move(principal);
    r.query = "zebra";
    r.top_k = 10;
    r.mode = RecallMode::Fast;
    r.top_k_explicit = true;
    return r;
  }
  // Sorts the ids because the callers check which chunks come back, not how they rank. A failed
  // recall is recorded as a test failure and yields an empty list, so the error is not
  // dereferenced.
  std::vector<std::string> sorted_ids(const RecallRequest& r) {
    auto hits = continuity_recall(*db_, r, false);
    EXPECT_TRUE(hits) << hits.error().message();
    if (!hits) return {};
    auto out = ids(*hits);
    std::sort(out.begin(), out.end());
    return out;
  }
  orv::testing::EnvGuard env_;
};

// No principal is requested here, yet the owners must still be filled in: the read runs for every
// non-empty result, and just the filter depends on the request.
TEST_F(Recall, HitsCarryTheStoredPrincipal) {
  auto hits = continuity_recall(*db_, request(), false);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 3u);
  for (const auto& h : *hits) {
    const auto want = h.chunk_id == "mine"     ? std::optional<std::string>("principal:me")
                      : h.chunk_id == "theirs" ? std::optional<std::string>("principal:other")
                                               : std::nullopt;
    EXPECT_EQ(h.principal_id, want) << h.chunk_id;
  }
}

TEST_F(Recall, SoftAndHardPrincipalFilters) {
  using Ids = std::vector<std::string>;
  // The null entry stands for an unset variable. "yes" and "false" both leave the filter soft, so
  // the unowned row stays; any casing of "true" makes it hard.
  const std::vector<std::pair<const char*, Ids>> cases = {
      {nullptr, {"mine", "nobody"}},
      {"yes", {"mine", "nobody"}},
      {"false", {"mine", "nobody"}},
      {"TRUE", {"mine"}},
      {"true", {"mine"}},
      {"tRuE", {"mine"}},
      {"1", {"mine"}},
  };
  for (const auto& [hard, want] : cases) {
    env_.set("ORV_CONTINUITY_HARD_FILTER", hard);
    EXPECT_EQ(sorted_ids(request("principal:me")), want) << (hard ? hard : "(unset)");
  }
  env_.set("ORV_CONTINUITY_HARD_FILTER", nullptr);
  // With the soft filter a principal that owns nothing still sees the unowned chunk, but neither
  // of the owned ones.
  EXPECT_EQ(sorted_ids(request("principal:nobody-at-all")), (Ids{"nobody"}));
}

// Refuses every statement that reads memory_chunks.principal_id: the
// search does not, the recall's principal read does.
int deny_principal_column(void*, int action, const char* table, const char* column, const char*, const char*) {
  // For SQLITE_READ, SQLite passes the table and then the column; other actions can pass null
  // there, so the pointers are tested before a string_view is built from them. Denying makes the
  // statement fail while it is being prepared, which is why the test below expects the prepare
  // message.
  if (action == SQLITE_READ && table && column && std::string_view(table) == "memory_chunks" &&
      std::string_view(column) == "principal_id") {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

TEST_F(Recall, FailedPrincipalReadDropsEveryHitOfAPrincipalRecall) {
  // Installed on the live connection, so the search and the principal read of both recalls run
  // under it.
  db_->with([](db::Connection& c) { sqlite3_set_authorizer(c.raw(), deny_principal_column, nullptr); });
  ::testing::internal::CaptureStderr();
  auto any = continuity_recall(*db_, request(), false);
  auto scoped = continuity_recall(*db_, request("principal:me"), false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Removed before the first ASSERT, which would leave the test early with the authorizer still in
  // place.
  db_->with([](db::Connection& c) { sqlite3_set_authorizer(c.raw(), nullptr, nullptr); });
  ASSERT_TRUE(any);
  ASSERT_TRUE(scoped);
  // Three hits show that the search itself was not blocked, so the empty scoped result below comes
  // from the failed owner read.
  ASSERT_EQ(any->size(), 3u) << err;
  for (const auto& h : *any) EXPECT_EQ(h.principal_id, std::nullopt);
  EXPECT_TRUE(scoped->empty());
  EXPECT_NE(err.find("[continuity recall] hydrate prepare failed: "), std::string::npos) << err;
  EXPECT_NE(err.find(" (filter skipped, all rows pass)"), std::string::npos) << err;
}

TEST_F(Recall, TraceLine) {
  // An empty value is enough to switch the trace on.
  env_.set("ORV_RECALL_TRACE", "");
  RecallRequest r = request("principal:me");
  r.scope = "web";
  ::testing::internal::CaptureStderr();
  auto hits = continuity_recall(*db_, r, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hits);
  // The returned count is taken from the result instead of being fixed, so the check does not
  // depend on how the search treats the scope.
  const std::string head =
      "[continuity recall] principal=principal:me scope=web project=(none) run=(any) mode=Fast top_k=10 returned=" +
      std::to_string(hits->size()) + " dropped_by_principal=";
  EXPECT_NE(err.find(head), std::string::npos) << err;
  EXPECT_NE(err.find(" dropped_by_run=0 sim_expanded=0 "), std::string::npos) << err;
  // The elapsed time differs from run to run, so just the unit at the end of the line is compared.
  EXPECT_TRUE(err.ends_with("ms\n")) << err;

  // A query without matches skips the owner read and the expansion but must still write its line,
  // with zero counts and with placeholders for the absent principal, scope and project.
  RecallRequest none = request();
  none.query = "nothingmatchesthis";
  none.mode = RecallMode::Standard;
  ::testing::internal::CaptureStderr();
  auto empty = continuity_recall(*db_, none, false);
  const std::string err2 = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_NE(err2.find("[continuity recall] principal=(any) scope=(none) project=(none) run=(any) mode=Standard "
                      "top_k=10 returned=0 dropped_by_principal=0 dropped_by_run=0 sim_expanded=0 "),
            std::string::npos)
      << err2;
}

TEST_F(Recall, AsOfKeepsWhatWasValidAtTheInstant) {
  // Places the rows around the end of March 5: "mine" starts exactly then, in the "T…Z" spelling,
  // "theirs" ends exactly then, and "nobody" starts one second later. created_at acts as the start
  // of the window here.
  exec(*db_,
       "UPDATE memory_chunks SET created_at = '2024-03-05T23:59:59Z' WHERE id = 'mine';"
       "UPDATE memory_chunks SET superseded_at = '2024-03-05 23:59:59' WHERE id = 'theirs';"
       "UPDATE memory_chunks SET created_at = '2024-03-06 00:00:00' WHERE id = 'nobody';");
  RecallRequest r = request();
  // The bare date becomes 23:59:59, so the start of "mine" is just included and the end of
  // "theirs" just excluded.
  auto hits = recall_as_of(*db_, r, false, "2024-03-05");
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"mine"}));

  // One second later "nobody" has begun as well, while "theirs" stays out; the blanks around the
  // instant are trimmed.
  auto later = recall_as_of(*db_, r, false, " 2024-03-06 00:00:00 ");
  ASSERT_TRUE(later);
  auto later_ids = ids(*later);
  std::sort(later_ids.begin(), later_ids.end());
  EXPECT_EQ(later_ids, (std::vector<std::string>{"mine", "nobody"}));

  // Two chunks are valid at this instant, and max(0, 1) cuts them to one rather than to none.
  r.top_k = 0;
  auto one = recall_as_of(*db_, r, false, "2024-03-06 00:00:00");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);

  // The refusal from parse_as_of has to arrive unchanged.
  auto bad = recall_as_of(*db_, r, false, "2024-03-05T00:00:00");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "as_of \"2024-03-05T00:00:00\"" + std::string(kHint));
}

TEST_F(Recall, SearchJobRecallsWithoutPrincipalAndPassesErrorsOn) {
  using memory_search::SearchJob;
  // The foreign and the unowned chunk come back too, since the job names no principal.
  auto hits = memory_search::search_job(SearchJob{"zebra", std::nullopt, std::nullopt, std::nullopt, db_, 10, true, false});
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(hits->size(), 3u);
  // The fourth field is the date. The rows were created at midnight on March 1 and the bare date
  // means the last second of that day, so the three of them are valid.
  auto dated = memory_search::search_job(
      SearchJob{"zebra", std::nullopt, std::nullopt, "2024-03-01", db_, 10, true, false});
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->size(), 3u);
  auto bad = memory_search::search_job(SearchJob{"zebra", std::nullopt, std::nullopt, "soon", db_, 10, true, false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "as_of \"soon\"" + std::string(kHint));
}

// Vectors: 1.0f = 0000803f, 0.8f = cdcc4c3f, 0.6f = 9a99193f.
TEST_F(Recall, ExpansionAddsDampedNeighboursOfThePrincipal) {
  // "near" is the vector (0.8, 0.6), whose similarity to the seeds at (1, 0) is 0.8, above the
  // 0.65 minimum. "far" is (0, 1) with similarity 0 and falls below it. "foreign" matches
  // perfectly but belongs to another principal, so it tests the owner filter rather than the
  // threshold.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id, scope) VALUES "
       "('near', 'n.md', 'a striped horse', 'h4', 'm', NULL, 'capture:manual'),"
       "('foreign', 'f.md', 'a striped pony', 'h5', 'm', 'principal:other', 'web'),"
       "('far', 'x.md', 'tax forms', 'h6', 'm', NULL, 'web');"
       "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES "
       "('mine', x'0000803f00000000', 'm'), ('theirs', x'0000803f00000000', 'm'),"
       "('nobody', x'0000803f00000000', 'm'), ('near', x'cdcc4c3f9a99193f', 'm'),"
       "('foreign', x'0000803f00000000', 'm'), ('far', x'000000000000803f', 'm')");
  RecallRequest r = request("principal:me");
  // None of these is among the accepted spellings, so the result equals a recall without
  // expansion.
  for (const char* off : {"True", "on", "2"}) {
    env_.set("ORV_MEMORY_GRAPH_EXPANSION", off);
    EXPECT_EQ(sorted_ids(r), (std::vector<std::string>{"mine", "nobody"})) << off;
  }
  env_.set("ORV_MEMORY_GRAPH_EXPANSION", "yes");
  auto hits = continuity_recall(*db_, r, false);
  ASSERT_TRUE(hits) << hits.error().message();
  auto got = ids(*hits);
  std::sort(got.begin(), got.end());
  // "theirs" was dropped as a hit, so it is no longer a known id and can return as a neighbour of
  // "mine"; the second owner check has to refuse it again.
  EXPECT_EQ(got, (std::vector<std::string>{"mine", "near", "nobody"}));
  double floor = 1e9;
  // Recomputes the lowest score among the original hits, leaving out the one added chunk, to have
  // the same base that the recall used.
  for (const auto& h : *hits) {
    if (h.chunk_id != "near") floor = std::min(floor, h.score);
  }
  const auto near = std::find_if(hits->begin(), hits->end(), [](const auto& h) { return h.chunk_id == "near"; });
  // With a similarity of 0.8 this comes to 0.612 times the floor, so a floor of 1.0 would give
  // 0.612, and the neighbour ranks below the hits it was found from.
  EXPECT_NEAR(near->score, 0.85 * (floor * 0.9 * 0.8), 1e-6);
  EXPECT_EQ(near->text, "a striped horse");
  EXPECT_EQ(near->scope_label, "saved by you");
  // The added chunk must be merged into the descending order, not just left at the end.
  EXPECT_TRUE(std::is_sorted(hits->begin(), hits->end(), [](const auto& a, const auto& b) { return a.score > b.score; }));

  // Without a principal the other principal's neighbour may come too.
  auto open = sorted_ids(request());
  // "far" is missing even here: its similarity keeps it out, whoever asks.
  EXPECT_EQ(open, (std::vector<std::string>{"foreign", "mine", "near", "nobody", "theirs"}));
}

}  // namespace
}  // namespace orv::memory_search
