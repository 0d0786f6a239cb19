// Row readers of the fact-group passes.
#include "memory/fact_group_readers.h"

#include <utility>

namespace orv::memory::fact_groups {

namespace {

// Steps `st` to the end, handing each row to `take`, which converts it or
// returns false to skip it.
template <class Take>
Status each_row(db::Statement& st, Take&& take) {
  // The result of `take` is not looked at: a callback skips a row by returning before it appends
  // anything. Only a failed step ends the loop early.
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    take();
  }
}

}  // namespace

// When a step fails, the texts gathered so far are dropped with the error, so a caller never takes
// part of a column for the whole. A query without rows gives an empty list, not an error.
Result<std::vector<std::string>> read_text_column(db::Statement& st, int column) {
  std::vector<std::string> out;
  auto done = each_row(st, [&] {
    if (auto text = st.read_text(column)) out.push_back(std::move(*text));
  });
  if (!done) return fail(done.error());
  return out;
}

Result<std::unordered_set<std::string>> read_text_set(db::Statement& st) {
  std::unordered_set<std::string> out;
  auto done = each_row(st, [&] {
    if (auto text = st.read_text(0)) out.insert(std::move(*text));
  });
  if (!done) return fail(done.error());
  return out;
}

// The result can be shorter than `ids`, so its entries do not line up with the input by index. An
// id listed twice gives its position twice. The map's keys are views, so the strings behind them
// must outlive the call.
std::vector<std::size_t> positions_of(const std::vector<std::string>& ids,
                                      const std::unordered_map<std::string_view, std::size_t>& positions) {
  std::vector<std::size_t> out;
  out.reserve(ids.size());
  for (const auto& id : ids)
    if (auto it = positions.find(id); it != positions.end()) out.push_back(it->second);
  return out;
}

std::vector<std::size_t> live_positions(const std::set<std::string>& members,
                                        const std::unordered_set<std::string>& live,
                                        const std::unordered_map<std::string_view, std::size_t>& positions) {
  std::vector<std::size_t> out;
  for (const auto& id : members) {
    // Both tests must pass. With members a, b, d, zz, live a, d, zz and positions for a to d, b
    // falls out here and zz at the lookup, which leaves 0 and 3.
    if (!live.contains(id)) continue;
    if (auto it = positions.find(id); it != positions.end()) out.push_back(it->second);
  }
  return out;
}

Result<std::vector<DuplicateSupersessionRow>> read_duplicate_supersessions(db::Statement& st) {
  std::vector<DuplicateSupersessionRow> out;
  auto done = each_row(st, [&] {
    auto loser_id = st.read_text(0);
    auto loser_text = st.read_text(1);
    auto winner_id = st.read_text(2);
    auto winner_text = st.read_text(3);
    // The row is kept only when all four texts were read, so no half-filled record gets out.
    if (!loser_id || !loser_text || !winner_id || !winner_text) return;
    out.push_back({std::move(*loser_id), std::move(*loser_text), std::move(*winner_id), std::move(*winner_text)});
  });
  if (!done) return fail(done.error());
  return out;
}

Result<std::vector<HiddenFactRow>> read_hidden_facts(db::Statement& st) {
  std::vector<HiddenFactRow> out;
  auto done = each_row(st, [&] {
    auto id = st.read_text(0);
    auto reason = st.read_optional_text(1);
    auto superseded_by = st.read_optional_text(2);
    auto invalid_at = st.read_optional_text(3);
    // These tests look at whether the read worked, not at whether a value is there. A NULL reason
    // reads as an empty optional and passes, while a reason stored as a number fails and drops the
    // whole row.
    if (!id || !reason || !superseded_by || !invalid_at) return;
    out.push_back({std::move(*id), std::move(*reason), std::move(*superseded_by), std::move(*invalid_at)});
  });
  if (!done) return fail(done.error());
  return out;
}

}  // namespace orv::memory::fact_groups
