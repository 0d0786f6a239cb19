// The open commitments of an entity, read from a real orv-core.db, and the
// panel of a core file without the commitments table.
#include "memory/entity_commitments.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory::entities {
namespace {

using testing::exec;

// Each test fills a fresh core database through loop() and compares the panel by its "what" texts,
// which party() makes unique per party name, so a failing comparison shows which row was wrongly
// taken or missed.
class EntityCommitmentsTest : public ::testing::Test {
 protected:
  // The fixture creates no table itself: open_loops has to come from Database::new_, unlike the
  // bare file of the last test.
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = *opened;
  }
  // An open commitment whose ref is the SQL expression `ref`; without an
  // opening time, each opens a second after the one before.
  void loop(const std::string& ref, const std::string& due_at = "NULL", std::string opened_at = "",
            const std::string& kind = "commitment", const std::string& closed_at = "NULL") {
    // The zero padding keeps text order equal to time order: the eighth row gets '2026-01-01
    // 00:00:07', and without the padding second 10 would sort before second 7. It holds for up to
    // 60 rows per test.
    if (opened_at.empty()) {
      const int second = next_second_++;
      opened_at = "'2026-01-01 00:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + "'";
    }
    // Only `kind` is quoted here. The other arguments are spliced in as SQL expressions, so a
    // caller passes either NULL or a text that brings its own single quotes.
    exec(*core_, "INSERT INTO open_loops (kind, ref, host_opened, opened_at, due_at, closed_at) VALUES ('" + kind +
                     "', " + ref + ", 'telegram', " + opened_at + ", " + due_at + ", " + closed_at + ")");
  }
  // Builds a JSON object inside an SQL text literal without escaping, so `name` must hold no quote
  // of either sort and no backslash.
  static std::string party(const std::string& name) {
    return "'{\"party\": \"" + name + "\", \"what\": \"send " + name + "\"}'";
  }
  // get<std::string>() throws for a "what" that is not a string, so a test with a structured
  // "what" has to look at the items directly.
  static std::vector<std::string> whats(const Panel& panel) {
    std::vector<std::string> out;
    for (const nlohmann::json& item : panel.items) out.push_back(item["what"].get<std::string>());
    return out;
  }
  // Declared before core_ and therefore destroyed after it: the fixture lets go of its database
  // handle before the directory object goes.
  testing::TempDir dir_;
  db::DatabasePtr core_;
  int next_second_ = 0;
};

TEST_F(EntityCommitmentsTest, PartiesMatchFullNamesOrTheirFirstAndLastWords) {
  // The names give the full keys "robert smith" and "bob" and the word keys "robert" and "smith".
  // "Robert Smith." still matches because its alias key ignores case and the final dot. "Bob
  // Smith" is two words and no full key, and "rob" and "Smithers" show that part of a word is not
  // enough.
  for (const char* p : {"robert smith", "Robert Smith.", "bob", "Robert", "smith", "Bob Smith", "rob", "Smithers"}) {
    loop(party(p));
  }
  const std::vector<std::string> names = {"Robert Smith", "Bob"};
  const Panel panel = loops_for_entity(*core_, names);
  EXPECT_EQ(panel.state, "ok");
  EXPECT_FALSE(panel.note);
  EXPECT_EQ(whats(panel), (std::vector<std::string>{"send robert smith", "send Robert Smith.", "send bob",
                                                    "send Robert", "send smith"}));
}

TEST_F(EntityCommitmentsTest, OnlyOpenCommitmentsWithAStringPartyMatch) {
  loop(party("ACME Corp."));
  // This row and the next differ from a matching one in a single respect each, the closing time
  // here and the kind there.
  loop(party("acme corp"), "NULL", "", "commitment", "'2026-02-01 00:00:00'");
  loop(party("acme corp"), "NULL", "", "question");
  // From here to the NULL ref, no row yields a party text: the key is absent, a number, inside
  // malformed JSON, or there is no ref at all. Such rows are passed over one by one and the state
  // stays "ok".
  loop("'{\"what\": \"no party\"}'");
  loop("'{\"party\": 7, \"what\": \"number party\"}'");
  loop("'not json, acme corp'");
  loop("NULL");
  loop(party("Ann Marie Lee"));
  loop(party("marie"));  // a middle word never matches
  loop(party("Lee"));
  const std::vector<std::string> names = {"Acme Corp.", "Ann Marie Lee"};
  const Panel panel = loops_for_entity(*core_, names);
  EXPECT_EQ(panel.state, "ok");
  EXPECT_EQ(whats(panel), (std::vector<std::string>{"send ACME Corp.", "send Ann Marie Lee", "send Lee"}));
}

TEST_F(EntityCommitmentsTest, ItemsCarryTheirFieldsInDueOrder) {
  // The rows go in with due dates of March, none and September. The undated one sorts by its
  // opening time of 1 February and so comes first, while "late" comes last although it was opened
  // earliest.
  loop(R"('{"party": "Bob", "what": {"task": "invoice"}, "direction": "owed_to_me", "due_text": "friday"}')",
       "'2026-03-06 17:00:00'", "'2026-03-01 09:00:00'");
  // A due_text that is not a string is reported as null, as is the missing direction.
  loop(R"('{"party": "bob", "what": "call back", "due_text": 3}')", "NULL", "'2026-02-01 09:00:00'");
  loop(R"('{"party": "bob", "what": "late"}')", "'2026-09-01 00:00:00'", "'2026-01-01 00:00:00'");
  const std::vector<std::string> names = {"Bob"};
  const Panel panel = loops_for_entity(*core_, names);
  ASSERT_EQ(panel.items.size(), 3u);
  EXPECT_EQ(panel.items[0]["what"], "call back");
  EXPECT_TRUE(panel.items[0]["due_text"].is_null());
  EXPECT_TRUE(panel.items[0]["due_at"].is_null());
  EXPECT_TRUE(panel.items[0]["direction"].is_null());
  const nlohmann::json& first = panel.items[1];
  // An object under "what" is handed on as JSON, not turned into text.
  EXPECT_EQ(first["what"], (nlohmann::json{{"task", "invoice"}}));
  EXPECT_EQ(first["direction"], "owed_to_me");
  EXPECT_EQ(first["due_text"], "friday");
  EXPECT_EQ(first["due_at"], "2026-03-06 17:00:00");
  EXPECT_EQ(first["opened_at"], "2026-03-01 09:00:00");
  EXPECT_EQ(first["host"], "telegram");
  EXPECT_TRUE(first["id"].is_number_integer());
  EXPECT_EQ(panel.items[2]["what"], "late");
  // The 22 characters end right after "items": and pin the key order, which a plain nlohmann::json
  // would sort to put "items" first.
  EXPECT_EQ(to_json(panel).dump().substr(0, 22), R"({"state":"ok","items":)");
}

// A name of one word adds no word keys, so "Bob" does not reach the two-word party "Bob Jones".
TEST_F(EntityCommitmentsTest, OneWordNamesMatchOnlyExactly) {
  loop(party("Bob"));
  loop(party("Bob Jones"));
  const std::vector<std::string> names = {"Bob", "Robert"};
  EXPECT_EQ(whats(loops_for_entity(*core_, names)), (std::vector<std::string>{"send Bob"}));
}

TEST(EntityCommitmentsPanel, CoreFileWithoutTheTableIsUnmeasured) {
  testing::TempDir dir;
  const db::DatabasePtr bare = testing::open_core(dir.path() / "orv-core.db");
  const std::vector<std::string> names = {"Bob"};
  const Panel panel = loops_for_entity(*bare, names);
  EXPECT_EQ(panel.state, "unmeasured");
  EXPECT_TRUE(panel.items.empty());
  EXPECT_EQ(panel.note, "commitments are not yet extracted (PLAN-COMMITMENTS-LANE has not shipped)");
  // The last literal needs the delimiter x because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(to_json(panel).dump(),
            R"({"state":"unmeasured","items":[],"note":"commitments are not yet extracted )"
            R"x((PLAN-COMMITMENTS-LANE has not shipped)"})x");

  // Now the table exists but lacks the columns the query names, so the state changes from
  // "unmeasured" to "unknown" and the note carries the database's own message.
  exec(*bare, "CREATE TABLE open_loops (id INTEGER PRIMARY KEY)");
  const Panel unreadable = loops_for_entity(*bare, names);
  EXPECT_EQ(unreadable.state, "unknown");
  EXPECT_TRUE(unreadable.items.empty());
  ASSERT_TRUE(unreadable.note);
  EXPECT_TRUE(unreadable.note->starts_with("open_loops unreadable: ")) << *unreadable.note;
  EXPECT_NE(unreadable.note->find("no such column"), std::string::npos) << *unreadable.note;
}

}  // namespace
}  // namespace orv::memory::entities
