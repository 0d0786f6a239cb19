#include "memory/library_sections.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::cards {
namespace {

using orv::testing::exec;

constexpr const char* kNotice = "\n\n[… truncated; call again with a narrower `section`]";

// A lease of three body chunks (10, 25 and 11 bytes), one archived chunk
// and its card.
class SourceSectionTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_,
         "INSERT INTO memory_sources (id, source_key, kind, display_name) VALUES "
         "(5, 'scan:/lease.md', 'md', 'Lease'), (6, 'scan:/empty.md', 'md', 'Empty');"
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, "
         "archived) VALUES "
         "('c', 'scan:/lease.md', 0, 0, '# Lease card TERMINATION', 'h', 'm', 'doc:card', 0),"
         "('l3', 'scan:/lease.md', 3, 3, 'Rent is due', 'h', 'm', 'doc:body', 0),"
         "('l1', 'scan:/lease.md', 1, 1, '1. Parties', 'h', 'm', 'doc:body', 0),"
         "('l2', 'scan:/lease.md', 2, 2, '4. TERMINATION of a lease', 'h', 'm', 'doc:body', 0),"
         "('lx', 'scan:/lease.md', 4, 4, 'archived termination', 'h', 'm', 'doc:body', 1),"
         "('e1', 'scan:/empty.md', 1, 1, 'gone', 'h', 'm', 'doc:body', 1)");
  }
  std::string body(std::optional<std::string_view> section, std::size_t limit,
                   std::int64_t id = 5) {
    auto shown = show_source_section(*db_, id, section, limit);
    if (!shown) return "error: " + shown.error().message();
    return shown->body;
  }
};

TEST_F(SourceSectionTest, BodyInLineOrderWithinTheLimit) {
  const std::string whole = "1. Parties\n\n4. TERMINATION of a lease\n\nRent is due\n\n";
  auto shown = show_source_section(*db_, 5, std::nullopt, 6000);
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(shown->display_name, "Lease");
  EXPECT_EQ(shown->body, whole);

  const struct {
    std::size_t limit;
    std::string body;
  } cases[] = {
      // The third chunk fits exactly when body (10+2+25+2) plus its 11 bytes
      // reach the limit; one byte less and it is cut.
      {50, whole},
      {49, "1. Parties\n\n4. TERMINATION of a lease\n\n" + std::string(kNotice)},
      {10, "1. Parties\n\n" + std::string(kNotice)},
      {9, kNotice},
      {0, kNotice},
  };
  for (const auto& c : cases) EXPECT_EQ(body(std::nullopt, c.limit), c.body) << c.limit;
}

TEST_F(SourceSectionTest, SectionFilterAndPlaceholders) {
  EXPECT_EQ(body("Termination", 6000), "4. TERMINATION of a lease\n\n");
  EXPECT_EQ(body("", 6000), "1. Parties\n\n4. TERMINATION of a lease\n\nRent is due\n\n");
  EXPECT_EQ(body("Schedule B", 6000), "(nothing in this document matched section \"Schedule B\")");
  EXPECT_EQ(body(std::nullopt, 6000, 6), "(document has no indexed body)");
  EXPECT_EQ(body(std::nullopt, 6000, 99), "error: Query returned no rows");
}

TEST_F(SourceSectionTest, TaskReadsASnapshotOfTheFile) {
  auto shown = show_source_section_task(dir_.path() / "memory.db", 5, std::string("parties"), 6000);
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(shown->body, "1. Parties\n\n");
  EXPECT_FALSE(show_source_section_task(dir_.path() / "missing.db", 5, std::nullopt, 6000));
}

}  // namespace
}  // namespace orv::memory::cards
