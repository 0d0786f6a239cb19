/*
 * Checks the noise filters from the inside out: first the two pure text tests on tables of
 * strings, then the scan test on a real memory connection, then the pair test that combines them.
 * The scan tests share five seeded rows whose paths differ in letter case and in where "scan:"
 * stands. The pair cases reuse those ids but pass their own texts, because the pair test judges
 * the texts it is given and not the stored ones.
 */
#include "memory/dedup_noise.h"

#include <gtest/gtest.h>

#include <string>

#include "sqlite/sqlite.h"
#include "support/memory_db.h"

namespace orv::memory::fact_groups {
namespace {

TEST(RunLogTest, MarkersAreCaseSensitiveSubstrings) {
  struct Case {
    const char* text;
    bool run_log;
  };
  // Marks in another letter case, "[run]" and "## run log", must not count.
  const Case cases[] = {
      {"job [RUN] finished", true},     {"job [run] finished", false},
      {"notes\n## Run log\nstep 1", true}, {"## run log", false},
      {"via mcp-monitor daily", true},  {"core_count=8", true},
      {"called get_cpu_info", true},    {"called get_memory_info", true},
      {"an ordinary fact", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_run_log(c.text), c.run_log) << c.text;
}

TEST(TestMarkerTest, PhrasesAndMarkNumbers) {
  struct Case {
    const char* text;
    bool marker;
  };
  // The digits need a byte after them: "MARK123 " passes with a trailing space, while "ends with
  // MARK123" stops one byte short.
  const Case cases[] = {
      {"E2E fidelity probe 3", true},
      {"reply BOARDTURNOK", true},
      {"xyzabcdefghijklm", true},
      {"MARK123 ", true},
      {"see MARK123x", true},
      {"ends with MARK123", false},
      {"MARK12a more", false},
      {"mark123 more", false},
      {"MARK1 MARK456 tail", true},
      {"MARK", false},
      {"an ordinary fact", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_test_marker(c.text), c.marker) << c.text;
}

class ScanChunkTest : public orv::testing::MemoryConnTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryConnTest::SetUp());
    // 'inner' has "scan:" in the middle of its path, and 'plain' has a run log mark in its text,
    // which the scan test does not look at.
    ASSERT_TRUE(conn_.execute_batch(
        "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
        "('lower', 'scan:/docs/a.pdf', 't', 'h', 'm'),"
        "('upper', 'SCAN:/docs/b.pdf', 't', 'h', 'm'),"
        "('mixed', 'Scan:/docs/c.pdf', 't', 'h', 'm'),"
        "('inner', 'notes/scan:x.md', 't', 'h', 'm'),"
        "('plain', 'MEMORY.md', 'run [RUN]', 'h', 'm')"));
  }
};

TEST_F(ScanChunkTest, ByIdPrefixOrPathInAnyCase) {
  struct Case {
    const char* id;
    bool scan;
  };
  // The first id has no row and passes by its prefix alone; "missing" has neither prefix nor row.
  const Case cases[] = {
      {"scan:/no/such/row", true}, {"lower", true}, {"upper", true}, {"mixed", true},
      {"inner", false},            {"plain", false}, {"missing", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_scan_chunk(conn_, c.id), c.scan) << c.id;
}

TEST_F(ScanChunkTest, UnreadableDatabaseReadsAsFalse) {
  // Without the table the path query can't run, which reads as false, while the id prefix still
  // answers true because it is tested before any query.
  ASSERT_TRUE(conn_.execute_batch("DROP TABLE memory_chunks"));
  EXPECT_FALSE(is_scan_chunk(conn_, "lower"));
  EXPECT_TRUE(is_scan_chunk(conn_, "scan:/x"));
}

TEST_F(ScanChunkTest, PairNoiseFirstMatchWins) {
  struct Case {
    const char* a_id;
    const char* a_text;
    const char* b_id;
    const char* b_text;
    std::optional<NoiseKind> noise;
  };
  // The first pair qualifies for all three kinds and the second for Fixture and ScanDoc, so they
  // fix the order of the tests. In the last, 'plain' stores "[RUN]" in its row but is passed as
  // "plain fact", so there is no noise.
  const Case cases[] = {
      {"lower", "MARK123 probe", "plain", "[RUN] job", NoiseKind::Ephemeral},
      {"lower", "plain fact", "plain", "BOARDTURNOK", NoiseKind::Fixture},
      {"plain", "plain fact", "upper", "other fact", NoiseKind::ScanDoc},
      {"plain", "plain fact", "inner", "other fact", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pair_noise(conn_, c.a_id, c.a_text, c.b_id, c.b_text), c.noise) << c.a_text;
  EXPECT_EQ(noise_text(NoiseKind::Ephemeral), "ephemeral");
  EXPECT_EQ(noise_text(NoiseKind::Fixture), "fixture");
  EXPECT_EQ(noise_text(NoiseKind::ScanDoc), "scan_doc");
}

}  // namespace
}  // namespace orv::memory::fact_groups
