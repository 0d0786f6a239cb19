// The self principal over a real core database file: found, created once,
// the merged one passed over, the new record's fields, and two handles of
// one file racing for the first use.
#include "continuity/self_principal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::continuity {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// The members are destroyed in reverse order, so the database handle is dropped before the
// temporary directory that holds its file.
class SelfPrincipal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Database::new_(path().string());
    ASSERT_TRUE(c) << c.error().chain();
    core_ = *c;
    // Both variables are unset first. Values from the developer's own shell would otherwise change
    // the "you" and NULL that the creation test expects.
    env_.set("ORV_USER_NAME", nullptr);
    env_.set("ORV_USER_EMAIL", nullptr);
  }
  std::filesystem::path path() const { return dir_.path() / "orv-core.db"; }
  // Merged rows count too, so a test that starts with one merged row expects 2 after a creation.
  std::string self_rows() {
    return one(*core_, "SELECT COUNT(*) FROM principals WHERE is_self = 1");
  }
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  db::DatabasePtr core_;
};

TEST_F(SelfPrincipal, AnUnmergedOneIsReturnedAndNothingIsWritten) {
  // The merged row is inserted beside the live one, so a look-up that ignored merged_into would
  // have a wrong row to pick.
  exec(*core_,
       "INSERT INTO principals (id, display_name, is_self, merged_into) VALUES "
       "('principal:self:old', 'Old', 1, 'principal:assistant'),"
       "('principal:self:me', 'Me', 1, NULL)");
  auto found = continuity_commands::find_self_principal(*core_);
  ASSERT_TRUE(found) << found.error().chain();
  // The value inside the Result is itself an optional. Comparing it whole makes an empty one fail
  // the check instead of being dereferenced.
  EXPECT_EQ(*found, "principal:self:me");
  auto got = ensure_self_principal(*core_);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(got->id, "principal:self:me");
  EXPECT_FALSE(got->created);
  EXPECT_EQ(self_rows(), "2");
}

TEST_F(SelfPrincipal, AMergedOneIsPassedOverAndANewOneCreatedOnce) {
  exec(*core_,
       "INSERT INTO principals (id, display_name, is_self, merged_into) VALUES "
       "('principal:self:old', 'Old', 1, 'principal:assistant')");
  auto none = continuity_commands::find_self_principal(*core_);
  // Finding nobody is a success holding an empty optional, not an error, so the two layers are
  // checked separately.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  auto first = ensure_self_principal(*core_);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(first->created);
  EXPECT_TRUE(first->id.starts_with("principal:self:")) << first->id;
  // In SQL, joining NULL with || makes the whole result NULL, so ifnull turns a missing e-mail
  // into visible text first.
  EXPECT_EQ(one(*core_, "SELECT tenant_id || '|' || display_name || '|' || ifnull(email, 'NULL') "
                        "FROM principals WHERE merged_into IS NULL AND is_self = 1"),
            "self|you|NULL");
  auto second = ensure_self_principal(*core_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_FALSE(second->created);
  // The two are the merged row from the start and the one created by the first call; the second
  // call added none.
  EXPECT_EQ(self_rows(), "2");
}

TEST_F(SelfPrincipal, NameAndEmailComeFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* email;
    std::string display;
    std::optional<std::string> stored_email;
  };
  // The middle case shows the difference between the variables: an empty name falls back to "you",
  // while an empty e-mail is kept as it is.
  const Case cases[] = {
      {nullptr, nullptr, "you", std::nullopt},
      {"", "", "you", ""},
      {"Ada Lovelace", "ada@example.com", "Ada Lovelace", "ada@example.com"},
  };
  for (const Case& c : cases) {
    env_.set("ORV_USER_NAME", c.name);
    env_.set("ORV_USER_EMAIL", c.email);
    const db::SelfPrincipal p = new_self_principal();
    EXPECT_EQ(p.tenant_id, "self");
    EXPECT_EQ(p.display_name, c.display) << (c.name ? c.name : "(unset)");
    EXPECT_EQ(p.email, c.stored_email) << (c.email ? c.email : "(unset)");
  }
  // An empty e-mail is stored empty, not as NULL.
  env_.set("ORV_USER_EMAIL", "");
  ASSERT_TRUE(ensure_self_principal(*core_));
  // quote() gives '' for an empty string and NULL for a null, which a plain select could blur.
  EXPECT_EQ(one(*core_, "SELECT quote(email) FROM principals WHERE is_self = 1"), "''");
}

TEST_F(SelfPrincipal, IdKeepsTheMicrosecondsAsSixDigits) {
  using namespace std::chrono;
  // 2026-01-01 12:00:00.000042 UTC.
  const sys_time<microseconds> at = sys_days{2026y / 1 / 1} + 12h + 42us;
  // Noon is 1767225600 + 43200 = 1767268800 seconds, and 42 microseconds are padded to 000042.
  // Unpadded, ids would vary in length and different instants could run together into the same
  // digits.
  EXPECT_EQ(new_self_principal(at).id, "principal:self:1767268800000042");
  EXPECT_EQ(new_self_principal(sys_days{2026y / 1 / 1} + 999999us).id,
            "principal:self:1767225600999999");
}

TEST_F(SelfPrincipal, TwoHandlesOfOneFileRacingLeaveOneSelfPrincipal) {
  // A second handle on the same file makes the race cross handles, so one handle's lock cannot
  // settle it alone.
  auto other = db::Database::open_existing(path().string());
  ASSERT_TRUE(other) << other.error().chain();
  const std::vector<db::DatabasePtr> handles = {core_, *other};
  // Sized before the threads start, and each thread writes only the slot of its own index, so the
  // vectors need no lock.
  std::vector<std::string> ids(8);
  std::vector<std::string> errors(8);
  {
    // The jthreads join when this vector leaves the block, so the slots are complete before the
    // checks below read them.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
      threads.emplace_back([&, i] {
        auto got = ensure_self_principal(*handles[i % 2]);
        if (got) ids[i] = got->id;
        else errors[i] = got.error().chain();
      });
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(self_rows(), "1");
}

TEST_F(SelfPrincipal, AFailedInsertPassesUpAndLeavesNoRow) {
  // The trigger refuses inserts into principals only, so the failure comes from that statement and
  // its text can be looked for in the error chain.
  exec(*core_,
       "CREATE TRIGGER refuse BEFORE INSERT ON principals BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto got = ensure_self_principal(*core_);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().chain().find("refused"), std::string::npos) << got.error().chain();
  EXPECT_EQ(self_rows(), "0");
  EXPECT_EQ(texts(*core_, "SELECT id FROM tenants"), std::vector<std::string>{"self"});
}

}  // namespace
}  // namespace orv::continuity
