// Marks on a real gateway.db and the turn chains read from it: the ids
// marked, the error's context, and where a chain stops.
#include "skill_proposer/trajectory_marks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/gateway_trajectories.h"
#include "support/temp_dir.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::add_trajectory;
using orv::testing::trajectory_column;
using orv::testing::TrajectoryRow;
using Ids = std::vector<std::int64_t>;

// Exercises marking and chain reading against a gateway database created in a temporary directory
// for each test. Rows are written through the file path by turn(), then read or updated through
// the fixture's open connection. chain_ids() reduces a chain to its ids so that order and length
// can be compared in one step.
const std::string kSelect = trajectory_select_head(true);

class TrajectoryMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = orv::testing::make_trajectory_gateway(dir_.path());
    gateway_ = orv::testing::open_trajectory_gateway(file_);
    ASSERT_TRUE(gateway_.valid());
  }
  // A learnable turn continuing `prev`.
  std::int64_t turn(std::optional<std::int64_t> prev, std::optional<std::string> proposed = std::nullopt,
                    std::optional<std::string> learnable = "real ask") {
    TrajectoryRow row;
    row.prompt_excerpt = "ask";
    row.created_at = "2024-05-01 10:00:00";
    row.learnable_reason = std::move(learnable);
    row.prev_trajectory_id = prev;
    row.proposed_skill = std::move(proposed);
    return add_trajectory(file_, row);
  }
  // Looks the turn up by id alone, without the learnable and unmarked conditions turn_chain puts
  // on predecessors, so a marked turn can still head a chain. A failed read is recorded as a test
  // failure and yields an empty trajectory.
  SkillTrajectory newest(std::int64_t id) {
    auto st = gateway_.prepare(std::string(kSelect) + " WHERE id = ?1");
    EXPECT_TRUE(st);
    auto row = read_turn_trajectory(*st, id);
    EXPECT_TRUE(row) << row.error().chain();
    return row.value_or(SkillTrajectory{});
  }
  Ids chain_ids(std::int64_t id) {
    Ids ids;
    for (const auto& t : turn_chain(gateway_, kSelect, newest(id))) ids.push_back(t.id);
    return ids;
  }

  // Members are destroyed in reverse order, so the connection goes before the directory holding
  // its file.
  orv::testing::TempDir dir_;
  std::filesystem::path file_;
  sqlite::Connection gateway_;
};

TEST_F(TrajectoryMarks, MarksTheGivenRowsOnly) {
  const auto a = turn(std::nullopt), b = turn(std::nullopt), c = turn(std::nullopt);
  // No row has id 999, so three ids change only two rows and the count shows rows rather than ids.
  const Ids ids{a, c, 999};
  auto changed = mark_trajectories(gateway_, ids, "auto-x-1a2b3c");
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(trajectory_column(file_, a, "proposed_skill"), "auto-x-1a2b3c");
  EXPECT_EQ(trajectory_column(file_, b, "proposed_skill"), "NULL");
  EXPECT_EQ(trajectory_column(file_, c, "proposed_skill"), "auto-x-1a2b3c");
}

TEST_F(TrajectoryMarks, NoIdsRunsNoStatementAndAFailureNamesTheUpdate) {
  // This database has no tables, so preparing the UPDATE must fail. Success with an empty id list
  // therefore shows that no statement was prepared.
  sqlite::Connection empty = *sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  auto none = mark_trajectories(empty, {}, "x");
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_EQ(*none, 0);
  const Ids ids{1};
  auto failed = mark_trajectories(empty, ids, "x");
  ASSERT_FALSE(failed);
  // message() holds just the added context, while the SQLite cause is found further down in
  // chain().
  EXPECT_EQ(failed.error().message(),
            "mark_trajectories: UPDATE gateway_tool_trajectories.proposed_skill");
  EXPECT_NE(failed.error().chain().find("no such table"), std::string::npos) << failed.error().chain();
}

TEST_F(TrajectoryMarks, ChainIsOldestFirstAndAtMostFiveTurns) {
  std::optional<std::int64_t> prev;
  Ids seven;
  for (int i = 0; i < 7; ++i) {
    seven.push_back(turn(prev));
    prev = seven.back();
  }
  // The limit keeps the newest turns: seven[6] plus four predecessors reaches back to seven[2],
  // dropping seven[0] and seven[1].
  EXPECT_EQ(chain_ids(seven[6]), (Ids{seven[2], seven[3], seven[4], seven[5], seven[6]}));
  EXPECT_EQ(chain_ids(seven[1]), (Ids{seven[0], seven[1]}));
  EXPECT_EQ(chain_ids(seven[0]), (Ids{seven[0]}));
}

TEST_F(TrajectoryMarks, ChainEndsAtAMarkedUnlearnableOrMissingPredecessor) {
  const auto root = turn(std::nullopt);
  // The root is itself an acceptable predecessor, so it would show up in the chain if a refused
  // turn were stepped over instead of ending it.
  const auto marked = turn(root, "auto-old-000000");
  const auto after_marked = turn(marked);
  EXPECT_EQ(chain_ids(after_marked), Ids{after_marked});
  const auto unlearnable = turn(root, std::nullopt, std::nullopt);
  const auto after_unlearnable = turn(unlearnable);
  EXPECT_EQ(chain_ids(after_unlearnable), Ids{after_unlearnable});
  const auto after_missing = turn(4242);
  EXPECT_EQ(chain_ids(after_missing), Ids{after_missing});
  // The newest turn itself is taken as given, marked or not.
  const auto own = turn(root, "auto-own-000000");
  EXPECT_EQ(chain_ids(own), (Ids{root, own}));
}

TEST_F(TrajectoryMarks, ABadSelectGivesTheTurnAlone) {
  const auto root = turn(std::nullopt);
  const auto next = turn(root);
  // The turn has a predecessor, so the statement is really prepared. Its failure skips the reading
  // loop and leaves the starting turn.
  const auto chain = turn_chain(gateway_, "SELECT nonsense FROM nowhere", newest(next));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].id, next);
}

}  // namespace
}  // namespace orv::skill_proposer
