/*
 * Checks slot matching, the settings, the three lanes with their merge, and the loading from a
 * database. The lane tests fill input_ by hand and go through candidate_lanes, so all three lanes
 * run each time; texts and the minimum cosine are chosen to keep the unwanted ones quiet. A
 * minimum of 2.0 shuts out the cosine lane, and texts without a keyed phrase or an organisation
 * name do the same for the other two. Vectors are built to have a known cosine with (1, 0), which
 * makes the expected order readable from the numbers. The loading tests insert rows through SQL
 * and check which come back, and in what order.
 */
#include "memory/contradiction_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"

namespace orv::memory::contradictions {
namespace {

using orv::testing::EnvGuard;
using orv::testing::hex_blob;
using orv::testing::MemoryDbTest;

// A unit vector in the plane whose cosine with (1, 0) is `cos`.
std::vector<float> at(double cos) { return {float(cos), float(std::sqrt(1 - cos * cos))}; }

// Leaving out created gives an undated chunk, which the watermark never skips.
ScanChunk chunk(std::string id, std::string text, std::vector<float> v, std::optional<std::string> created = {}) {
  return ScanChunk{std::move(id), "web", std::move(text), std::move(v), std::move(created)};
}

// The lanes with every setting at its default and DEBUG off.
class LanesTest : public ::testing::Test {
 protected:
  // Clears the variables so that values from the surrounding shell cannot change the limits or add
  // debug output.
  void SetUp() override {
    for (const char* name : {"DEBUG", "ORV_CONTRADICTIONS_NEIGHBORS", "ORV_CONTRADICTIONS_SLOT_K",
                             "ORV_CONTRADICTIONS_SLOT_ALL_BELOW"})
      env_.set(name, nullptr);
  }
  // The settings are read again on each call, so a test can change env_ between two runs and see
  // the effect.
  LaneResult run(double min_cosine = 0.6, const std::optional<std::string>& watermark = {}) {
    return candidate_lanes(input_, min_cosine, watermark, LaneSettings::from_env());
  }
  // (import position, native position) of each pair, in order.
  static std::vector<std::pair<std::size_t, std::size_t>> positions(const LaneResult& r) {
    // Leaves the cosine out, so that order can be compared exactly; the tests check cosines
    // separately with a tolerance where rounding matters.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& p : r.pairs) out.emplace_back(p.import_pos, p.native_pos);
    return out;
  }
  EnvGuard env_;
  ScanInput input_;
};

TEST(SlotKeys, PhrasesMatchAnywhereInTheLowerCasedText) {
  struct Case {
    const char* text;
    std::set<std::string> slots;
  };
  // Each case needs a different property: capitals must be lowered first, one text may touch
  // several slots, short phrases match inside words, and stems such as "indemnif" match longer
  // forms. "Michigan" alone is enough to add entity to the first case.
  const std::vector<Case> cases = {
      {"This Agreement is GOVERNED BY THE LAWS of Michigan.", {"governing_law", "entity"}},
      {"We should carry on with the agenda", {"pricing", "confidentiality"}},  // "arr", "nda" inside words
      {"Apache-2.0 licensed; 99.9% uptime", {"license_terms", "support_sla"}},
      {"Acme Inc. shall indemnify", {"entity", "indemnity"}},
      {"Nothing keyed here at all", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(slot_keys(c.text), c.slots) << c.text;
}

TEST_F(LanesTest, SettingsFallBackToTheirDefaults) {
  struct Case {
    const char* value;
    std::size_t neighbors;
    std::size_t all_below;
  };
  // "0" separates the two kinds of setting: the limits return to 3, while ALL_BELOW really becomes
  // 0. A leading plus is accepted, but a sign alone, a negative number, trailing letters and a
  // number beyond 64 bits all give the defaults.
  const std::vector<Case> cases = {
      {nullptr, 3, 8}, {"0", 3, 0}, {"+5", 5, 5}, {"-1", 3, 8}, {"+", 3, 8}, {"7x", 3, 8},
      {"99999999999999999999999", 3, 8},
  };
  for (const auto& c : cases) {
    env_.set("ORV_CONTRADICTIONS_NEIGHBORS", c.value);
    env_.set("ORV_CONTRADICTIONS_SLOT_K", c.value);
    env_.set("ORV_CONTRADICTIONS_SLOT_ALL_BELOW", c.value);
    const auto s = LaneSettings::from_env();
    // The label covers the null case, since streaming a null C string is not allowed.
    EXPECT_EQ(s.neighbors, c.neighbors) << (c.value ? c.value : "unset");
    EXPECT_EQ(s.slot_k, c.neighbors) << (c.value ? c.value : "unset");
    EXPECT_EQ(s.slot_all_below, c.all_below) << (c.value ? c.value : "unset");
  }
}

TEST_F(LanesTest, ASlotOfEightPairsWithAllAndOfNineWithTheThreeClosest) {
  // Eight is the last size that is kept whole by default and nine the first that is cut, so an
  // off-by-one in the comparison fails one of the two rounds.
  for (std::size_t n : {8u, 9u}) {
    input_ = {};
    // "price" and "pricing" are different phrases of the same slot, which is what joins the import
    // to every native here.
    input_.import_side.push_back(chunk("i", "the price went up", {1, 0}));
    // Natives in load order with rising cosine: the last three are closest.
    for (std::size_t j = 0; j < n; ++j) input_.native_side.push_back(chunk("n" + std::to_string(j), "pricing", at(0.1 + 0.05 * j)));
    const auto r = run(2.0);  // a minimum no cosine reaches keeps the cosine lane out
    if (n == 8) {
      ASSERT_EQ(r.pairs.size(), 8u);
      // The best pair is the last native loaded, which shows that the lane sorts by cosine even
      // when it cuts nothing.
      EXPECT_EQ(r.pairs.front().native_pos, 7u);
      EXPECT_EQ(r.pairs.back().native_pos, 0u);
    } else {
      EXPECT_EQ(positions(r), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 8}, {0, 7}, {0, 6}}));
      // Native 8 has cosine 0.1 + 0.05 * 8 = 0.5. The tolerance covers the rounding to float in
      // the vectors.
      EXPECT_NEAR(r.pairs[0].cosine, 0.5, 1e-6);
    }
  }
  // input_ still holds the nine natives of the last round. With ALL_BELOW at 0 their list counts
  // as long, so SLOT_K leaves 2.
  env_.set("ORV_CONTRADICTIONS_SLOT_ALL_BELOW", "0");
  env_.set("ORV_CONTRADICTIONS_SLOT_K", "2");
  EXPECT_EQ(run(2.0).pairs.size(), 2u) << "ALL_BELOW 0 keeps SLOT_K per slot";
}

TEST_F(LanesTest, CosineLaneKeepsTheClosestNeighboursAboveTheMinimum) {
  input_.import_side.push_back(chunk("i0", "alpha", {1, 0}));
  input_.import_side.push_back(chunk("i1", "beta", {1, 0, 0}));  // no native has its length
  // 0.59 misses the minimum and four others pass. The limit of three then drops 0.61, leaving
  // 0.95, 0.90 and 0.80 at positions 1, 4 and 3.
  for (double c : {0.61, 0.95, 0.59, 0.80, 0.90}) input_.native_side.push_back(chunk("n", "gamma", at(c)));
  const auto r = run(0.6);
  // i0's three closest at or above 0.6, highest first; i1 meets nobody.
  EXPECT_EQ(positions(r), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 4}, {0, 3}}));
  EXPECT_EQ(r.skipped_by_watermark, 0u);

  // With no minimum the length mismatch still enters, at cosine 0.
  const auto all = run(0.0);
  // Each import keeps three of its five natives, so 3 + 3 = 6. The pairs of i1 score 0, which
  // passes a minimum of 0 and sorts behind those of i0.
  ASSERT_EQ(all.pairs.size(), 6u);
  EXPECT_EQ(all.pairs.back().import_pos, 1u);
  EXPECT_EQ(all.pairs.back().cosine, 0.0);
}

TEST_F(LanesTest, TheWatermarkSkipsOnlyPairsOfTwoDatedOldChunks) {
  // Written in the same form as the chunk dates, because the lane compares them as text.
  const std::string mark = "2024-03-01 00:00:00";
  input_.import_side.push_back(chunk("old", "alpha", {1, 0}, "2024-02-01 00:00:00"));
  input_.import_side.push_back(chunk("new", "alpha", {1, 0}, "2024-03-02 00:00:00"));
  input_.native_side.push_back(chunk("at", "beta", at(0.9), mark));  // exactly at the mark
  input_.native_side.push_back(chunk("undated", "beta", at(0.8)));
  const auto r = run(0.6, mark);
  // Only "old" with "at" is skipped, as both are dated no later than the mark. "old" with
  // "undated" is still compared, because a missing date never counts as old.
  EXPECT_EQ(r.skipped_by_watermark, 1u);
  // The 0.9 pair leads. The two at 0.8 tie and keep import order, so {0, 1} comes before {1, 1}.
  EXPECT_EQ(positions(r), (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}, {0, 1}, {1, 1}}));
  // Without a watermark all 2 * 2 pairs are compared, and all reach 0.6.
  EXPECT_EQ(run(0.6).pairs.size(), 4u);
}

TEST_F(LanesTest, EntityLanePairsWithDominantOrganisationsTheImportDoesNotName) {
  // Acme three mentions ("ACME CORP" is no match of the pattern), Globex
  // two, Initech one: all three dominant.
  for (const char* text : {"Acme Corp. signed", "Globex Group called", "ACME CORP renewed", "Acme Corp paid",
                           "Initech Labs wrote", "Acme Corp. shipped", "Globex Group paid"}) {
    input_.native_side.push_back(chunk("n", text, at(0.2)));
  }
  // i0 names Acme, so it meets Globex at 6 and 1, then Initech at 4. i1 names Acme and Globex,
  // which leaves only Initech, and i2 names nobody and gets nothing.
  input_.import_side.push_back(chunk("i0", "We met Acme Corp today", {1, 0}));
  input_.import_side.push_back(chunk("i1", "Acme Corp. and Globex Group", {1, 0}));
  input_.import_side.push_back(chunk("i2", "nothing named here", {1, 0}));
  const auto r = run(2.0);
  // Newest mentions first; never the organisation the import names itself.
  EXPECT_EQ(positions(r), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 6}, {0, 1}, {0, 4}, {1, 4}}));
  // The pair is proposed at 0.2 although the minimum was 2.0: that minimum binds only the cosine
  // lane.
  EXPECT_NEAR(r.pairs[0].cosine, 0.2, 1e-6);
}

TEST_F(LanesTest, EntityNamesWithAndWithoutTheFullStopAreOneOrganisation) {
  // Acme is at 0, 1, 2, 5 and 6, three times with the full stop and twice without. Split into two
  // organisations, its lists would be {0, 2, 6} and {1, 5}, and the first four pairs would come
  // out differently.
  for (const char* text : {"Acme Corp. shipped", "Acme Corp shipped", "Acme Corp. billed", "Globex Group won",
                           "Hooli Labs won", "Acme Corp billed", "Acme Corp. sued"}) {
    input_.native_side.push_back(chunk("n", text, at(0.2)));
  }
  input_.import_side.push_back(chunk("i0", "Vortex Partners signed", {1, 0}));
  const auto r = run(2.0);
  // Acme's last four mentions, newest first, then Globex and Hooli in either order.
  const auto got = positions(r);
  // Four of Acme's five mentions, because of the limit per organisation, plus one each for Globex
  // and Hooli.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(std::vector(got.begin(), got.begin() + 4),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 6}, {0, 5}, {0, 2}, {0, 1}}));
  // Compared as a set, since both have one mention and the test does not fix which ranks first.
  EXPECT_EQ((std::set<std::size_t>{got[4].second, got[5].second}), (std::set<std::size_t>{3, 4}));
}

TEST_F(LanesTest, LanesMergeSlotThenEntityThenCosineWithoutRepeats) {
  input_.import_side.push_back(chunk("i0", "Vortex Partners set the price", {1, 0}));
  input_.native_side.push_back(chunk("n0", "Acme Labs pricing", at(0.3)));    // slot and entity
  input_.native_side.push_back(chunk("n1", "Acme Labs shipped", at(0.95)));   // entity and cosine
  input_.native_side.push_back(chunk("n2", "unrelated", at(0.99)));           // cosine only
  input_.native_side.push_back(chunk("n3", "per month fee", at(0.9)));        // slot and cosine
  const auto r = run(0.6);
  // The slot lane gives n3 (0.9) and then n0 (0.3). The entity lane offers n1 and n0, of which
  // only n1 is new. The cosine lane offers n2, n1 and n3, so only n2 is added, last despite having
  // the highest cosine.
  EXPECT_EQ(positions(r), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {0, 0}, {0, 1}, {0, 2}}));
  EXPECT_NEAR(r.pairs[0].cosine, 0.9, 1e-6);
}

TEST_F(LanesTest, DebugLinesComeInTheirOrder) {
  // An empty value still counts as set and turns the debug lines on.
  env_.set("DEBUG", "");
  input_.import_side.push_back(chunk("i0", "the price", {1, 0}));
  input_.native_side.push_back(chunk("n0", "Acme Labs pricing", at(0.9)));
  ::testing::internal::CaptureStderr();
  (void)run(0.6);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The slot pair and the cosine pair are the same two chunks: the lines count each lane before
  // the merge. The entity lane has a dominant organisation but no pairs, as the import names none.
  EXPECT_EQ(err,
            "[contradictions] right-side slots (top 6): [(\"pricing\", 1)]\n"
            "[contradictions] slot-lane pairs: 1\n"
            "[contradictions] native orgs (top 8): [(\"acme labs\", 1)]\n"
            "[contradictions] dominant: [\"acme labs\"]\n"
            "[contradictions] lanes: 0 entity pairs, 1 cosine pairs\n");
}

// Gives the loading tests a database to fill and a way to compare a loaded side by its ids, in
// load order.
class ScanInputTest : public MemoryDbTest {
 protected:
  // The values are pasted into the SQL, so none may contain a single quote. embedding is a whole
  // SQL expression, which lets a test store text where a blob belongs; an empty string stores no
  // vector row at all.
  void add(const std::string& id, const std::string& scope, const std::string& text, const std::string& created,
           const std::string& embedding = hex_blob({1, 0}), int archived = 0, const std::string& path = "MEMORY.md") {
    orv::testing::exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, archived, scope, created_at) "
                             "VALUES ('" + id + "', '" + path + "', '" + text + "', 'h', 'm', " +
                                 std::to_string(archived) + ", '" + scope + "', '" + created + "')");
    if (!embedding.empty())
      orv::testing::exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
                                   embedding + ", 'm')");
  }
  static std::vector<std::string> ids(const std::vector<ScanChunk>& side) {
    std::vector<std::string> out;
    for (const auto& c : side) out.push_back(c.id);
    return out;
  }
};

TEST_F(ScanInputTest, ClassesSelectByScopeAndSkipWhatTheScanMustNotSee) {
  add("imp", "import:chatgpt", "imported", "2024-01-03");
  add("IMP", "IMPORT:claude", "imported upper", "2024-01-01");
  add("doc", "doc:body", "document body", "2024-01-02", hex_blob({1, 0}), 0, "d1.md");
  add("card", "doc:card", "document card", "2024-01-02", hex_blob({1, 0}), 0, "d2.md");
  // "web" and "cap" share a timestamp, so only the path orders them: a.md puts "cap" first
  // although it was inserted later.
  add("web", "web", "own fact", "2024-01-05", hex_blob({1, 0}), 0, "b.md");
  add("cap", "capture:mail", "captured", "2024-01-05", hex_blob({1, 0}), 0, "a.md");
  add("arch", "web", "archived", "2024-01-01", hex_blob({1, 0}), 1);
  // The marker is in mixed case behind a list dash, so this row checks both the second pattern and
  // that the match ignores case.
  add("sup", "web", "- [Superseded] old", "2024-01-01");
  // Without a row in memory_embeddings the join finds no partner, and the chunk drops out without
  // a warning.
  add("noemb", "web", "no vector", "2024-01-01", "");

  auto got = db_->with([&](db::Connection& c) {
    std::map<std::string, std::vector<std::string>> out;
    for (auto cls : {ChunkClass::Import, ChunkClass::Native, ChunkClass::Document, ChunkClass::FirstParty}) {
      auto side = load_side(c, cls);
      EXPECT_TRUE(side) << side.error().message();
      if (side) out[std::string(class_name(cls))] = ids(*side);
    }
    return out;
  });
  // "IMP" has its scope prefix in capitals and still belongs to the class. It comes first because
  // it is the older one.
  EXPECT_EQ(got["import"], (std::vector<std::string>{"IMP", "imp"}));
  // The native class takes in documents and captures as well as "web", whereas the document class
  // below holds only doc:body and leaves doc:card out.
  EXPECT_EQ(got["native"], (std::vector<std::string>{"doc", "card", "cap", "web"}));
  EXPECT_EQ(got["document"], (std::vector<std::string>{"doc"}));
  EXPECT_EQ(got["first_party"], (std::vector<std::string>{"cap", "web"}));
}

TEST_F(ScanInputTest, AnUnreadableRowIsSkippedWithOneWarning) {
  // 0.5 and 1 have exact float values, so the decoded vector can be compared with plain equality.
  add("good", "import:x", "fine", "2024-01-01", hex_blob({0.5f, 0.5f, 1}));
  // The row passes every filter in the query and fails only when its vector is read as a blob,
  // which is the path that must skip it and go on.
  add("bad", "import:x", "vector stored as text", "2024-01-02", "'not a blob'");
  add("nat", "web", "native", "2024-01-03");
  // The status is no_conflict, which shows that a pair judged harmless is loaded into judged too.
  orv::testing::exec(*db_, "INSERT INTO memory_contradictions (import_chunk_id, native_chunk_id, import_text, "
                           "native_text, status) VALUES ('good', 'nat', 'a', 'b', 'no_conflict')");
  ::testing::internal::CaptureStderr();
  auto input = load_scan_input(*db_, ChunkClass::Import, ChunkClass::Native);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(input) << input.error().message();
  EXPECT_EQ(ids(input->import_side), (std::vector<std::string>{"good"}));
  EXPECT_EQ(input->import_side[0].embedding, (std::vector<float>{0.5f, 0.5f, 1}));
  EXPECT_EQ(input->import_side[0].created_at, "2024-01-01");
  EXPECT_EQ(ids(input->native_side), (std::vector<std::string>{"nat"}));
  EXPECT_EQ(input->judged, (std::set<std::pair<std::string, std::string>>{{"good", "nat"}}));
  // Only the start is compared, as the rest is the error text of the database layer.
  EXPECT_TRUE(err.starts_with("[contradictions] skipped unreadable chunk bad: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace orv::memory::contradictions
