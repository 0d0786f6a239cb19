// The circle lock: an apply or drop that cannot get it in time changes
// nothing and says the circle is busy; once the holder lets go it runs.
#include "cli/mem/circle.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/memory_db.h"
#include "util/advisory_lock.h"

namespace orv::cli::mem {
namespace {

namespace circle = memory::import::circle;
namespace fs = std::filesystem;

class CircleLock : public orv::testing::MemoryDbTest {
 protected:
  fs::path workspace() const { return dir_.path() / "ws"; }
  // One delta with seq 9, so that the high-water mark of 9 cannot be mistaken for the count of 1
  // applied.
  circle::ApplyRequest request() const {
    circle::ApplyRequest r;
    r.circle_id = "fam";
    circle::Delta d;
    d.id = "d1";
    d.seq = 9;
    d.op = "add";
    d.fact = circle::Fact{"f1", "likes tea", std::nullopt, std::nullopt};
    r.deltas.push_back(d);
    return r;
  }
  // Keeps the busy cases to 50 ms each; with the default wait each would take 30 seconds.
  const CircleOptions quick{.lock_wait = std::chrono::milliseconds(50)};
};

TEST_F(CircleLock, AHeldLockMakesTheCircleBusyAndNothingChanges) {
  // The test takes the lock directly, so it must make the folder that lock_circle would otherwise
  // create.
  fs::create_directories(workspace() / "memory/imports/circle");
  EXPECT_EQ(circle_lock_path(workspace(), "fam"), workspace() / "memory/imports/circle/.fam.lock");
  auto held = util::lock_exclusively(circle_lock_path(workspace(), "fam"), std::chrono::milliseconds(0));
  ASSERT_TRUE(held) << held.error().chain();

  std::ostringstream err;
  const std::string busy = "circle fam is busy — another apply is running; nothing was changed";
  auto applied = circle_apply(*db_, workspace(), nullptr, request(), err, quick);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), busy);
  EXPECT_EQ(circle_failure_json(applied.error()), "{\"error\":\"" + busy + "\",\"ok\":false}");
  auto dropped = circle_drop(*db_, workspace(), nullptr, "fam", err, quick);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message(), busy);
  // Waiting for the lock creates only the shared parent folder, so a refused call leaves no trace
  // of the circle itself.
  EXPECT_FALSE(fs::exists(workspace() / "memory/imports/circle/fam"));
  // Another circle has a lock of its own.
  circle::ApplyRequest other = request();
  other.circle_id = "other";
  EXPECT_TRUE(circle_apply(*db_, workspace(), nullptr, other, err, quick)) << err.str();

  held->release();
  auto after = circle_apply(*db_, workspace(), nullptr, request(), err, quick);
  ASSERT_TRUE(after) << after.error().chain();
  // One applied also shows that the refused attempt stored nothing: had d1 reached the ledger, it
  // would count as a duplicate here.
  EXPECT_EQ(after->applied, 1u);
  EXPECT_EQ(after->hwm, 9);
  EXPECT_TRUE(fs::exists(workspace() / "memory/imports/circle/fam/ledger.json"));
}

TEST_F(CircleLock, AnUnreadableLedgerIsTheErrorAndStaysAsItWas) {
  // JSON cut off in the middle of its list, so the file exists but does not parse.
  const fs::path ledger = dir_.write("ws/memory/imports/circle/fam/ledger.json", "{\"deltas\": [");
  std::ostringstream err;
  auto applied = circle_apply(*db_, workspace(), nullptr, request(), err, quick);
  ASSERT_FALSE(applied);
  // rfind from position 0 is a prefix test; the parser's own words after the colon are left open.
  EXPECT_EQ(applied.error().message().rfind("ledger " + ledger.string() + " unreadable: ", 0), 0u)
      << applied.error().message();
  // Starting afresh over a damaged ledger would lose the deltas in it, so the bytes must stay.
  EXPECT_EQ(orv::testing::read_file(ledger), "{\"deltas\": [");
  EXPECT_FALSE(fs::exists(ledger.parent_path() / "store.md"));
  // The reading side fails as well, instead of passing the circle off as one without facts.
  EXPECT_FALSE(circle_ledger(workspace(), "fam"));
}

}  // namespace
}  // namespace orv::cli::mem
