// Intent mappings and embeddings on a real core file: regenerating a
// server's phrases (and that a failed regeneration changes nothing), the
// exact matching of skill triggers, and the embeddings the router loads.
#include "db/intents.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Each row becomes one text, its five columns joined by '|'. In SQLite, joining with NULL gives
// NULL, so `ifnull` keeps a row without a tool or parameters readable. The fixed order lets a test
// compare the whole table with a literal list.
constexpr std::string_view kMappingRows =
    "SELECT keyword || '|' || server_name || '|' || ifnull(tool_name, 'NULL') || '|' || priority "
    "|| '|' || "
    "ifnull(tool_parameters, 'NULL') FROM intent_mappings ORDER BY keyword";

class Intents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // The tests count rows and compare the whole table, so it has to start empty whatever opening
    // the file put there.
    exec(*db_, "DELETE FROM intent_mappings");
  }
  std::vector<std::string> mappings() { return texts(*db_, kMappingRows); }

  // Members are destroyed in reverse order of declaration, so `db_` lets go of the file before
  // `dir_` is torn down. Keep this order.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

class Regenerate : public Intents {
 protected:
  void SetUp() override {
    Intents::SetUp();
    // Both servers have a list_repos tool, so a regeneration that matched on the tool name alone
    // would touch the other server's rows. With four phrases per tool, github yields 8 and other
    // yields 4.
    exec(*db_, R"sql(
      INSERT INTO mcp_servers (name, command, args) VALUES ('github', 'npx', '[]'), ('other', 'npx', '[]');
      INSERT INTO tools (server_id, name)
        SELECT id, 'create_issue' FROM mcp_servers WHERE name = 'github' UNION ALL
        SELECT id, 'list_repos' FROM mcp_servers WHERE name IN ('github', 'other');
    )sql");
  }
};

TEST_F(Regenerate, FourPhrasesPerToolAtPriorityFortyOnce) {
  EXPECT_EQ(db_->regenerate_intent_mappings("github").value(), 8);
  EXPECT_EQ(mappings(), (std::vector<std::string>{
                            "/github create_issue|github|create_issue|40|NULL",
                            "/github list_repos|github|list_repos|40|NULL",
                            "github create_issue|github|create_issue|40|NULL",
                            "github list_repos|github|list_repos|40|NULL",
                            "github-create_issue|github|create_issue|40|NULL",
                            "github-list_repos|github|list_repos|40|NULL",
                            "github.create_issue|github|create_issue|40|NULL",
                            "github.list_repos|github|list_repos|40|NULL",
                        }));
  const auto first = mappings();
  // The return value counts insertions, not phrases in place: the second run finds all 8 present
  // and reports 0.
  EXPECT_EQ(db_->regenerate_intent_mappings("github").value(), 0);
  EXPECT_EQ(mappings(), first);

  // A server that doesn't exist is no error, just 0 phrases. Names are matched by case, so
  // "GitHub" doesn't reach the github rows.
  EXPECT_EQ(db_->regenerate_intent_mappings("nobody").value(), 0);
  EXPECT_EQ(db_->regenerate_intent_mappings("GitHub").value(), 0);
  EXPECT_EQ(mappings(), first);
}

TEST_F(Regenerate, ALostToolTakesOnlyItsGeneratedPhrases) {
  ASSERT_EQ(db_->regenerate_intent_mappings("github").value(), 8);
  ASSERT_EQ(db_->regenerate_intent_mappings("other").value(), 4);
  // Each handwritten row lacks one mark of a generated one: 'repos please' names the lost tool but
  // has priority 10, 'github help' has priority 40 but names no tool. Both have to survive the
  // pruning.
  exec(*db_, R"sql(
    INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
      ('repos please', 'github', 'list_repos', 10),
      ('github help', 'github', NULL, 40);
    DELETE FROM tools WHERE server_id = (SELECT id FROM mcp_servers WHERE name = 'github') AND name = 'list_repos';
  )sql");
  // Pruned rows are not counted: four phrases of list_repos go, none is added, and the result is
  // 0.
  EXPECT_EQ(db_->regenerate_intent_mappings("github").value(), 0);
  EXPECT_EQ(
      texts(*db_,
            "SELECT keyword FROM intent_mappings WHERE server_name = 'github' ORDER BY keyword"),
      (std::vector<std::string>{"/github create_issue", "github create_issue", "github help",
                                "github-create_issue", "github.create_issue", "repos please"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'other'"), "4");

  // Without tools, every generated phrase that names a tool goes.
  exec(*db_,
       "DELETE FROM tools WHERE server_id = (SELECT id FROM mcp_servers WHERE name = 'github')");
  EXPECT_EQ(db_->regenerate_intent_mappings("github").value(), 0);
  EXPECT_EQ(
      texts(*db_,
            "SELECT keyword FROM intent_mappings WHERE server_name = 'github' ORDER BY keyword"),
      (std::vector<std::string>{"github help", "repos please"}));
}

// A keyword already in the table keeps its row, and the conflict is skipped without failing the
// run. One of the 8 candidates is taken, so 7 are inserted.
TEST_F(Regenerate, APhraseTakenByAnotherServerIsNeitherOverwrittenNorCounted) {
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
       "VALUES ('github.create_issue', 'other', 'list_repos', 90)");
  EXPECT_EQ(db_->regenerate_intent_mappings("github").value(), 7);
  EXPECT_EQ(one(*db_,
                "SELECT server_name || '|' || tool_name || '|' || priority FROM intent_mappings "
                "WHERE keyword = 'github.create_issue'"),
            "other|list_repos|90");
}

TEST_F(Regenerate, AFailureHalfwayLeavesThePreviousPhrases) {
  ASSERT_EQ(db_->regenerate_intent_mappings("github").value(), 8);
  const auto before = mappings();
  // The trigger fires only when 'github.close_issue' is inserted, after a tool has been both
  // removed and added. RAISE(ABORT) undoes just the statement that hit it, so the table matches
  // `before` only if the regeneration rolls back its other changes itself.
  exec(*db_, R"sql(
    DELETE FROM tools WHERE server_id = (SELECT id FROM mcp_servers WHERE name = 'github') AND name = 'list_repos';
    INSERT INTO tools (server_id, name) SELECT id, 'close_issue' FROM mcp_servers WHERE name = 'github';
    CREATE TRIGGER abort_third BEFORE INSERT ON intent_mappings
      WHEN NEW.keyword = 'github.close_issue' BEGIN SELECT RAISE(ABORT, 'forced failure'); END;
  )sql");
  auto failed = db_->regenerate_intent_mappings("github");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "forced failure");
  EXPECT_EQ(mappings(), before);  // the pruning of list_repos is undone too

  exec(*db_, "DROP TRIGGER abort_third");
  // The same handle still works after the failure. create_issue has its phrases already, so only
  // the four for close_issue count.
  EXPECT_EQ(db_->regenerate_intent_mappings("github").value(), 4);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM intent_mappings WHERE tool_name = 'list_repos'"), "0");
}

// Eight processes regenerate the same server at once, each on its own
// handle: none fails on the file's write lock, and every phrase is
// inserted by exactly one of them.
TEST_F(Regenerate, ProcessesRegeneratingAtOnceEachInsertAPhraseOnce) {
  // Nothing is ever written to this pipe. A child blocks in `read` until every copy of the write
  // end is closed, which is why each child closes its own; the parent's close then releases all of
  // them together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      // An SQLite connection must not be carried across a fork, so the child opens its own handle
      // and leaves the inherited `db_` alone.
      auto db = Database::new_((dir_.path() / "orv-core.db").string());
      char byte;
      (void)::read(gate[0], &byte, 1);  // returns when the gate closes
      if (!db) std::_Exit(100);
      auto n = (*db)->regenerate_intent_mappings("github");
      if (!n) std::fprintf(stderr, "child %d: %s\n", i, n.error().message().c_str());
      // The exit status carries the number of inserted phrases, at most 8, so 100 (open failed)
      // and 101 (regeneration failed) can't be mistaken for a count. `_Exit` runs no destructors,
      // so the child doesn't tear down the fixture it shares with the parent, `dir_` included.
      std::_Exit(n ? static_cast<int>(*n) : 101);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  int inserted = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100) << "status " << status;
    inserted += WEXITSTATUS(status);
  }
  // The split between children is open, such as 8 and seven zeros, or 5 and 3. A phrase counted by
  // two children would push the sum above 8.
  EXPECT_EQ(inserted, 8);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM intent_mappings WHERE server_name = 'github'"), "8");
}

class SkillTriggers : public Intents {
 protected:
  void SetUp() override {
    Intents::SetUp();
    exec(*db_, kTriggers);
  }
  // Each row varies one thing. The three "deploy" triggers differ in spacing and in an extra key,
  // so comparing the raw JSON text would miss some. 'axb' and 'a_b' would both match under LIKE,
  // where '_' stands for any character. Priorities 79 and 80 sit on either side of the list's
  // limit.
  static constexpr std::string_view kTriggers = R"sql(
    INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES
      ('ship it', 'orv-core', 'qc_load_skill', 50, '{"skill_name":"deploy"}'),
      ('ship now', 'orv-core', 'qc_load_skill', 80, '{"skill_name": "deploy"}'),
      ('ship soon', 'orv-core', 'qc_load_skill', 79, '{"extra":1,"skill_name":"deploy"}'),
      ('Ship', 'orv-core', 'qc_load_skill', 50, '{"skill_name":"Deploy"}'),
      ('axb go', 'orv-core', 'qc_load_skill', 50, '{"skill_name":"axb"}'),
      ('a_b go', 'orv-core', 'qc_load_skill', 50, '{"skill_name":"a_b"}'),
      ('greet', 'orv-core', 'qc_load_skill', 50, '{"skill_name":"say \"hi\""}'),
      ('bare', 'orv-core', 'qc_load_skill', 50, NULL),
      ('garbled', 'orv-core', 'qc_load_skill', 50, '{"skill_name":"deploy"'),
      ('numbered', 'orv-core', 'qc_load_skill', 50, '{"skill_name":5}'),
      ('nested', 'orv-core', 'qc_load_skill', 50, '{"x":{"skill_name":"deploy"}}'),
      ('weather', 'noaa', 'forecast', 20, NULL),
      ('elsewhere', 'orv-core', 'qc_other', 50, '{"skill_name":"deploy"}');
  )sql";
};

TEST_F(SkillTriggers, DeletingASkillsTriggersMatchesItsNameExactly) {
  // "a%" must not act as a wildcard, and "5" must not match the number 5 in 'numbered'.
  const struct {
    std::string skill;
    std::vector<std::string> deleted;
  } cases[] = {
      {"deploy", {"ship it", "ship now", "ship soon"}},
      {"Deploy", {"Ship"}},
      {"a_b", {"a_b go"}},
      {"axb", {"axb go"}},
      {"a%", {}},
      {"say \"hi\"", {"greet"}},
      {"5", {}},
      {"nobody", {}},
  };
  const auto all = texts(*db_, "SELECT keyword FROM intent_mappings ORDER BY keyword");
  for (const auto& c : cases) {
    // Every case starts from the full 13 rows, because the case before it deleted some.
    exec(*db_, std::string("DELETE FROM intent_mappings;") + std::string(kTriggers));
    auto n = db_->delete_skill_intent_mappings(c.skill);
    ASSERT_TRUE(n) << c.skill << ": " << n.error().chain();
    EXPECT_EQ(*n, static_cast<std::int64_t>(c.deleted.size())) << c.skill;
    std::vector<std::string> expected;
    // What should remain is the full set minus the deleted keywords, so a row lost by mistake
    // shows up too. For "deploy", 10 of 13 stay, among them 'elsewhere', which names the skill but
    // belongs to another tool.
    std::ranges::copy_if(all, std::back_inserter(expected), [&](const std::string& k) {
      return std::ranges::find(c.deleted, k) == c.deleted.end();
    });
    std::ranges::sort(expected);
    EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings ORDER BY keyword"), expected)
        << c.skill;
  }
}

TEST_F(SkillTriggers, AKeywordIsTakenWhenItRoutesAnywhereButThisSkill) {
  // A mapping whose parameters yield no skill name, as in 'bare', 'garbled' and 'nested', counts
  // as taken. 'elsewhere' does not: the answer follows the skill name in the parameters, not the
  // tool.
  const struct {
    std::string keyword;
    std::string skill;
    bool taken;
  } cases[] = {
      {"unmapped", "deploy", false}, {"ship it", "deploy", false},   {"ship it", "Deploy", true},
      {"Ship", "deploy", true},      {"weather", "deploy", true},    {"a_b go", "axb", true},
      {"axb go", "a_b", true},       {"greet", "say \"hi\"", false}, {"bare", "deploy", true},
      {"garbled", "deploy", true},   {"nested", "deploy", true},     {"elsewhere", "deploy", false},
  };
  for (const auto& c : cases) {
    auto taken = db_->intent_keyword_taken(c.keyword, c.skill);
    ASSERT_TRUE(taken) << c.keyword << ": " << taken.error().chain();
    EXPECT_EQ(*taken, c.taken) << c.keyword << " / " << c.skill;
  }
}

TEST_F(SkillTriggers, TheListHoldsLoadSkillTriggersBelowEighty) {
  auto rows = db_->list_skill_intent_keywords();
  ASSERT_TRUE(rows) << rows.error().chain();
  // The test relies on no row order from the query, so it sorts by keyword; capitals come first in
  // byte order.
  std::ranges::sort(*rows, {}, &SkillTriggerRow::keyword);
  EXPECT_EQ(*rows, (std::vector<SkillTriggerRow>{
                       {"Ship", "Deploy", 50},
                       {"a_b go", "a_b", 50},
                       {"axb go", "axb", 50},
                       {"bare", "", 50},
                       {"garbled", "", 50},
                       {"greet", "say \"hi\"", 50},
                       {"nested", "", 50},
                       {"numbered", "", 50},
                       {"ship it", "deploy", 50},
                       {"ship soon", "deploy", 79},
                   }));

  // The value is below the smallest 32-bit integer, -2147483648, and `priority` is 32 bits wide.
  // It is reported rather than cut down, and this one row fails the whole list.
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
       "VALUES ('huge', 'orv-core', 'qc_load_skill', -3000000000)");
  auto failed = db_->list_skill_intent_keywords();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Integer -3000000000 out of range at index 2");
}

TEST_F(Intents, EmbeddingsOfSwitchedOffServersAreLeftOut) {
  // Foreign keys are off so that 'ghost' can be stored without a server. Embeddings are
  // little-endian 32-bit floats: 0000803F is 1.0 and 000020C0 is -2.5, and the two leftover bytes
  // ABCD are dropped. Likewise 1538 bytes give 384 floats.
  exec(*db_, R"sql(
    INSERT INTO mcp_servers (name, command, args, active) VALUES ('on', 'x', '[]', 1), ('off', 'x', '[]', 0),
                                                                ('unset', 'x', '[]', NULL);
    PRAGMA foreign_keys = OFF;
    INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding) VALUES
      ('on', 'a', 'description', 'first', X'0000803F000020C0ABCD'),
      ('off', 'b', 'keyword', 'hidden', zeroblob(8)),
      ('unset', 'c', 'keyword', 'null flag', zeroblob(1538)),
      ('ghost', 'd', 'synthetic', 'unregistered', zeroblob(0));
    PRAGMA foreign_keys = ON;
  )sql");
  // The count takes in the row of the switched-off server, while loading leaves it out: 4 against
  // 3. A NULL `active` flag or an unregistered server doesn't hide a row.
  EXPECT_EQ(db_->count_intent_embeddings().value(), 4);
  auto loaded = db_->load_intent_embeddings();
  ASSERT_TRUE(loaded) << loaded.error().chain();
  // The walk sees the same rows in the same order, one at a time.
  std::vector<IntentEmbedding> walked;
  ASSERT_TRUE(scan_intent_embeddings(*db_, [&](const IntentEmbeddingView& row) { walked.push_back(owned(row)); }));
  // Compared before `loaded` is sorted, since the order has to agree as well.
  EXPECT_EQ(walked, *loaded);
  std::ranges::sort(*loaded, {}, &IntentEmbedding::source_text);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0], (IntentEmbedding{"on", "a", "first", {1.0f, -2.5f}}));
  EXPECT_EQ((*loaded)[1],
            (IntentEmbedding{"unset", "c", "null flag", std::vector<float>(384, 0.0f)}));
  EXPECT_EQ((*loaded)[2], (IntentEmbedding{"ghost", "d", "unregistered", {}}));

  // SQLite keeps text as text even in a BLOB column, so the row is stored and the fault surfaces
  // on reading. The index in the message is zero-based: 3 is the fourth column.
  exec(*db_,
       "PRAGMA foreign_keys = OFF; UPDATE intent_embeddings SET embedding = 'text' WHERE "
       "server_name = "
       "'ghost'; PRAGMA foreign_keys = ON");
  auto failed = db_->load_intent_embeddings();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Invalid column type Text at index: 3, name: embedding");
  auto walk_failed = scan_intent_embeddings(*db_, [](const IntentEmbeddingView&) {});
  ASSERT_FALSE(walk_failed);
  EXPECT_EQ(walk_failed.error().message(), "Invalid column type Text at index: 3, name: embedding");
}

TEST(IntentEmbeddingsWithoutServers, EveryRowLoadsAndAMissingTableIsAnError) {
  orv::testing::TempDir dir;
  auto db = orv::testing::open_core(dir.path() / "bare.db");
  // There is no `mcp_servers` table here, so no server can be switched off and the row loads.
  exec(*db, R"sql(
    CREATE TABLE intent_embeddings (server_name TEXT, tool_name TEXT, source_text TEXT, embedding BLOB);
    INSERT INTO intent_embeddings VALUES ('s', 't', 'x', X'0000803F');
  )sql");
  EXPECT_EQ(db->load_intent_embeddings().value(),
            (std::vector<IntentEmbedding>{{"s", "t", "x", {1.0f}}}));
  exec(*db, "DROP TABLE intent_embeddings");
  // A missing table is an error, not a count of 0 or an empty list.
  EXPECT_FALSE(db->count_intent_embeddings());
  EXPECT_FALSE(db->load_intent_embeddings());
}

}  // namespace
}  // namespace orv::db
