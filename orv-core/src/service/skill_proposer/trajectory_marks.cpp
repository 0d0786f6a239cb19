// Marks on gateway_tool_trajectories and the chain of turns behind one.
#include "skill_proposer/trajectory_marks.h"

#include <algorithm>
#include <string>

#include "sqlite/sqlite.h"

namespace orv::skill_proposer {

namespace {

// Records on gateway rows which skill a trajectory was drafted into, and rebuilds the conversation
// leading up to one. The two meet in proposed_skill: once mark_trajectories sets it, turn_chain no
// longer accepts that row as a predecessor. Marking reports database errors to its caller, while
// chain reading treats an error as the end of the chain.
constexpr std::size_t kMaxChainTurns = 5;
constexpr std::string_view kMarkContext =
    "mark_trajectories: UPDATE gateway_tool_trajectories.proposed_skill";
constexpr std::string_view kPredecessorWhere =
    " WHERE id = ?1 AND learnable_reason IS NOT NULL AND proposed_skill IS NULL";

}  // namespace

Result<std::int64_t> mark_trajectories(sqlite::Connection& gateway,
                                       std::span<const std::int64_t> ids,
                                       std::string_view skill_name) {
  if (ids.empty()) return 0;
  std::string sql = "UPDATE gateway_tool_trajectories SET proposed_skill = ? WHERE id IN (";
  // Three ids give "(?,?,?)". The skill name takes parameter 1, so ids[0] binds at 2.
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  const auto run = [&]() -> Result<std::int64_t> {
    auto st = gateway.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, skill_name); !b) return fail(b.error());
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (auto b = st->bind(static_cast<int>(i) + 2, ids[i]); !b) return fail(b.error());
    // The UPDATE has to run to completion before changes() can report its row count.
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
    }
    return gateway.changes();
  };
  auto changed = run();
  if (!changed) return fail(changed.error().context(std::string(kMarkContext)));
  return *changed;
}

std::vector<SkillTrajectory> turn_chain(sqlite::Connection& gateway, std::string_view select_text,
                                        const SkillTrajectory& trajectory) {
  std::vector<SkillTrajectory> newest_first{trajectory};
  if (trajectory.prev_trajectory_id) {
    std::string sql(select_text);
    sql += kPredecessorWhere;
    auto st = gateway.prepare(sql);
    // The given trajectory already counts as one, so at most four predecessors are read. The bound
    // also ends a chain whose links form a loop.
    while (st && newest_first.size() < kMaxChainTurns) {
      const auto prev = newest_first.back().prev_trajectory_id;
      if (!prev) break;
      auto turn = read_turn_trajectory(*st, *prev);
      if (!turn) break;
      newest_first.push_back(std::move(*turn));
    }
  }
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace orv::skill_proposer
