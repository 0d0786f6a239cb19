// Surfaces and the resolver cache, the install owner read from a real core
// database file.
#include "continuity/resolver.h"

#include <gtest/gtest.h>

#include <set>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::continuity {
namespace {

using resolver::ResolverCache;

TEST(Surface, NamesAreCanonicalAndRoundTrip) {
  std::set<std::string_view> seen;
  for (Surface s : kAllSurfaces) {
    const auto name = canonical_name(s);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(surface_from_name(name), s) << name;
  }
  EXPECT_EQ(seen.size(), 27u);
  EXPECT_EQ(canonical_name(kAllSurfaces.front()), "web");
  EXPECT_EQ(canonical_name(Surface::ClaudeCodeHook), "claude-code-hook");
  EXPECT_EQ(canonical_name(Surface::Cli), "cli");
  EXPECT_EQ(canonical_name(kAllSurfaces.back()), "skill-console");
  EXPECT_EQ(surface_from_name("Web"), std::nullopt);
}

TEST(ResolverCache, CountsHitsAndMissesAndKeysExactly) {
  ResolverCache cache;
  EXPECT_EQ(cache.lookup(Surface::Slack, "U1"), std::nullopt);
  EXPECT_EQ(cache.misses(), 1u);
  EXPECT_EQ(cache.hits(), 0u);
  EXPECT_EQ(cache.hit_ratio(), 0.0);

  cache.insert(Surface::Slack, "U1", "principal:a");
  cache.insert(Surface::Slack, "U1", "principal:b");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup(Surface::Slack, "U1"), "principal:b");
  // The same external id on another surface, or in another case, is another key.
  EXPECT_EQ(cache.lookup(Surface::Discord, "U1"), std::nullopt);
  EXPECT_EQ(cache.lookup(Surface::Slack, "u1"), std::nullopt);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.misses(), 3u);
  EXPECT_DOUBLE_EQ(cache.hit_ratio(), 0.25);
}

TEST(ResolverCache, EmptiesWholeWhenFull) {
  ResolverCache cache;
  for (int i = 0; i < 1024; ++i) cache.insert(Surface::Web, "id" + std::to_string(i), "p");
  EXPECT_EQ(cache.size(), 1024u);
  // Replacing a key of a full map still empties it first.
  cache.insert(Surface::Web, "id5", "q");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup(Surface::Web, "id5"), "q");
  EXPECT_EQ(cache.lookup(Surface::Web, "id0"), std::nullopt);
}

class InstallOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = *opened;
  }
  orv::testing::TempDir dir_;
  db::DatabasePtr core_;
};

TEST_F(InstallOwner, ReadsTheSelfRowOnceThenServesTheCache) {
  ASSERT_TRUE(core_->insert_self_principal({"principal:owner", "self", "Owner", std::nullopt}));
  ResolverCache cache;
  auto first = resolver::install_owner_principal(cache, *core_);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(*first, "principal:owner");
  EXPECT_EQ(cache.misses(), 1u);
  EXPECT_EQ(cache.lookup(Surface::Cli, "_install_owner"), "principal:owner");

  // Later reads never reach the file: a changed row is not seen.
  orv::testing::exec(*core_, "UPDATE principals SET is_self = 0");
  auto again = resolver::install_owner_principal(cache, *core_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "principal:owner");
}

TEST_F(InstallOwner, NoSelfRowIsAnErrorAndCachesNothing) {
  ResolverCache cache;
  // The assistant's principal of the base schema is not the owner.
  EXPECT_EQ(orv::testing::one(*core_, "SELECT COUNT(*) FROM principals WHERE is_self = 0"), "1");
  auto owner = resolver::install_owner_principal(cache, *core_);
  ASSERT_FALSE(owner);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace orv::continuity
