// The catalogue check of required tools on a real core file, and the
// near-duplicate test with a scripted embedding model.
#include "skill_proposer/catalog_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "support/scripted_embedder.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::hex_blob;
using Texts = std::vector<std::string>;

// Servers for the table of cases: `mail` and `gh` are active, `x` and `gh.issues` are not. `mail`
// has `read` enabled and `send` disabled, so a missing tool and a disabled one can both be tried
// on an active server.
class MissingCatalogTools : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside the base SetUp only returns from that function, so it is wrapped
    // here to stop before `db_` is used.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    for (const char* name : {"mail", "x", "gh", "gh.issues"}) add(name, name, {});
    // The servers must be in place first, because each tool row takes its server_id by name. `x`
    // is inactive but has `y` enabled, so `x/y` can only fail on the server's state.
    exec(*db_,
         "UPDATE mcp_servers SET active = 0 WHERE name IN ('x', 'gh.issues');"
         "INSERT INTO tools (server_id, name, enabled) SELECT id, 'read', 1 FROM mcp_servers "
         "WHERE name = 'mail';"
         "INSERT INTO tools (server_id, name, enabled) SELECT id, 'send', 0 FROM mcp_servers "
         "WHERE name = 'mail';"
         "INSERT INTO tools (server_id, name, enabled) SELECT id, 'y', 1 FROM mcp_servers "
         "WHERE name = 'x';");
  }
};

TEST_F(MissingCatalogTools, OneMessagePerUnusableEntry) {
  struct Case {
    std::string entry;
    Texts want;
  };
  // A slash is looked for before a dot, and the first slash splits: `a/b/c` asks for server `a`,
  // and `mail/read.all` keeps its dot in the tool name. Without a slash the whole entry is tried
  // as a server, then split at its last dot, so `mail.read` takes two questions. After a slash an
  // inactive server is reported alone (`x`), after a dot the whole entry is (`x.y`).
  const std::vector<Case> cases = {
      {"mail/read", {}},
      {"mail", {}},  // an active server alone is enough
      {"mail.read", {}},
      {"mail/send", {"`mail` is available but has no enabled tool `send`"}},
      {"mail.send", {"`mail` is available but has no enabled tool `send`"}},
      {"mail/nothing", {"`mail` is available but has no enabled tool `nothing`"}},
      {"x/y", {"`x` is not in the catalog or is not active"}},
      {"x", {"`x` is not in the catalog or is not active"}},
      {"x.y", {"`x.y` is not in the catalog or is not active"}},  // the whole entry
      // Split at the last ".": server gh.issues, which is inactive.
      {"gh.issues.list", {"`gh.issues.list` is not in the catalog or is not active"}},
      {"gh.pulls.list", {"`gh.pulls.list` is not in the catalog or is not active"}},
      {"gh.list", {"`gh` is available but has no enabled tool `list`"}},
      {"nobody", {"`nobody` is not in the catalog or is not active"}},
      {"mail/read.all", {"`mail` is available but has no enabled tool `read.all`"}},
      {"a/b/c", {"`a` is not in the catalog or is not active"}},
      {"  \"'mail/send'\"  ", {"`mail` is available but has no enabled tool `send`"}},
      {"\"\"", {}},
      {"   ", {}},
  };
  // One call per entry, so the check for repeats starts empty each time.
  for (const auto& tc : cases) {
    // The added quotes make the blank and padded entries readable in a failure.
    SCOPED_TRACE("'" + tc.entry + "'");
    EXPECT_EQ(missing_catalog_tools(*db_, Texts{tc.entry}), tc.want);
  }
}

TEST_F(MissingCatalogTools, EntriesKeepTheirOrderAndAreCheckedOnce) {
  // Six entries give three messages. Repeats are found after trimming and unquoting, so the third
  // entry equals the second, and the last `nobody` is skipped; `mail` is usable and adds nothing.
  const Texts entries = {"nobody", "mail/send", " \"mail/send\" ", "mail", "x/y", "nobody"};
  EXPECT_EQ(missing_catalog_tools(*db_, entries),
            (Texts{"`nobody` is not in the catalog or is not active",
                   "`mail` is available but has no enabled tool `send`",
                   "`x` is not in the catalog or is not active"}));
}

TEST_F(MissingCatalogTools, AFailedQuestionIsReportedWithTheEntry) {
  // The servers table stays, so only questions that get as far as the tools fail.
  exec(*db_, "DROP TABLE tools");
  const Texts got = missing_catalog_tools(*db_, Texts{"mail/send", "mail", "mail.send", "nobody"});
  // Fatal, since the lines below index four messages.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].starts_with("could not check `mail/send`: ")) << got[0];
  EXPECT_NE(got[0].find("tools"), std::string::npos) << got[0];
  EXPECT_TRUE(got[1].starts_with("could not check `mail`: ")) << got[1];
  // The second question, after the dot split, names the whole entry too.
  EXPECT_TRUE(got[2].starts_with("could not check `mail.send`: ")) << got[2];
  // An unknown server is answered before the tools are asked about.
  EXPECT_EQ(got[3], "`nobody` is not in the catalog or is not active");
}

// The query vector is {1, 0, 0, 0}, so the cosine of a stored vector is its first component
// divided by its length.
class CoveringSkill : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // The key has to equal the "{name}. {description}" text that find_covering_skill embeds,
    // character for character.
    orv::testing::use_scripted_embedder({{"check-inbox. Reads the inbox", {1, 0, 0, 0}}}, 4);
  }
  // The scripted model is installed by a free function and not held by the fixture, so it is taken
  // out again after each test.
  void TearDown() override { orv::testing::reset_embedder(); }
  // An active (or retired) skill with one stored vector.
  void store(const std::string& name, const std::vector<float>& v, bool active = true) {
    exec(*db_, "INSERT INTO skills_registry (name, file_path, is_active) VALUES ('" + name + "', '" +
                   name + "/SKILL.md', " + (active ? "1" : "0") + ")");
    exec(*db_,
         "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) VALUES ('" +
             name + "', 'description', '', " + hex_blob(v) + ")");
  }
  std::optional<std::string> cover() {
    return find_covering_skill(*db_, "check-inbox", "Reads the inbox");
  }
};

TEST_F(CoveringSkill, TheFirstBestAtOrAboveTheThreshold) {
  EXPECT_EQ(cover(), std::nullopt);  // no stored embeddings
  // Cosine 17.99 / |v| = 0.7198: below.
  store("below", {17.99f, 16, 6, 3});
  // It points the same way as the query and would score 1, so only its inactive state keeps it
  // out.
  store("retired", {1, 0, 0, 0}, false);
  // Three components against the query's four: a vector of another size must not be scored,
  // however well it would fit.
  store("other-model", {1, 0, 0});
  EXPECT_EQ(cover(), std::nullopt);
  // Cosine 18 / 25 = 0.72 exactly: covered; a later equal one does not win.
  store("at-threshold", {18, 16, 6, 3});
  store("same-again", {18, 16, 6, 3});
  EXPECT_EQ(cover(), "at-threshold");
  // 1 / sqrt(1.01) is about 0.995, so a better score wins although it was stored last.
  store("closer", {1, 0.1f, 0, 0});
  EXPECT_EQ(cover(), "closer");
}

TEST_F(CoveringSkill, AnyFailureGivesNothing) {
  store("exact", {1, 0, 0, 0});
  // The script has no vector for this text, so the search ends before the stored skill is
  // compared.
  EXPECT_EQ(find_covering_skill(*db_, "check-inbox", "something else"), std::nullopt);
  // Shows that the stored row does match, so the empty answers around it come from the failures.
  EXPECT_EQ(cover(), "exact");
  // Now the query can still be embedded, and it is the read of the stored vectors that fails.
  exec(*db_, "DROP TABLE skill_embeddings");
  EXPECT_EQ(cover(), std::nullopt);
}

}  // namespace
}  // namespace orv::skill_proposer
