// Principal and vault filters over search rows, and their sequence.
#include "memory/search_row_filters.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/json_instances.h"

namespace orv::memory {

namespace {

// Filters parsed search rows in place and runs the search command's sequence around them.
// search_rows_filtered bounds the count, calls the search, applies the principal filter or the
// vault filter but not both, and cuts last. The filters share keep_if and differ in their test.
// Outside access goes through the caller's seams, and an error from one ends the sequence.
constexpr std::size_t kMaxRows = 50;

// The text under `key`, or nothing when the row is not an object or the
// value is not a text.
const std::string* text_at(const nlohmann::json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// One stable pass: passing rows move down to the front, the rest are
// released with the tail.
template <class Test>
void keep_if(SearchRows& rows, Test test) {
  // Stable because rows arrive best first and the final cut relies on that order.
  auto end = std::stable_partition(rows.begin(), rows.end(), test);
  rows.erase(end, rows.end());
}

}  // namespace

void keep_principal_rows(SearchRows& rows, std::string_view principal) {
  keep_if(rows, [&](const nlohmann::json& row) {
    const std::string* id = text_at(row, "principal_id");
    return id != nullptr && std::string_view(*id) == principal;
  });
}

void keep_vault_rows(SearchRows& rows, const VaultMembers& members) {
  keep_if(rows, [&](const nlohmann::json& row) {
    const std::string* id = text_at(row, "chunk_id");
    return id != nullptr && members.contains(*id);
  });
}

void hide_demoted_rows(SearchRows& rows) {
  auto below_one = [](const nlohmann::json& breakdown, const char* key) {
    auto it = breakdown.find(key);
    // A missing or non-numeric multiplier, null included, does not count as a demotion.
    return it != breakdown.end() && it->is_number() && it->get<double>() < 1.0;
  };
  keep_if(rows, [&](const nlohmann::json& row) {
    // Unlike the other two filters, this one keeps what it cannot judge.
    if (!row.is_object()) return true;
    if (auto s = row.find("superseded"); s != row.end() && s->is_boolean() && s->get<bool>()) return false;
    auto b = row.find("score_breakdown");
    if (b == row.end() || !b->is_object()) return true;
    return !below_one(*b, "dup_mult") && !below_one(*b, "superseded_mult");
  });
}

std::size_t bounded_row_count(std::size_t requested) {
  return std::clamp<std::size_t>(requested, 1, kMaxRows);
}

std::string principal_drop_note(std::string_view principal, std::size_t dropped) {
  return fmt::format("[mem-search] principal {}: dropped {} row(s) that were not that principal's",
                     principal, dropped);
}

Result<SearchRows> search_rows_filtered(const RowFilterRequest& request, const RowFilterSeams& seams) {
  const std::size_t count = bounded_row_count(request.count);
  const bool by_vault = !request.principal && request.vault;
  // The vault filter discards rows after the search, so asking for just `count` could leave too
  // few; it asks for the maximum instead.
  auto rows = seams.search(by_vault ? kMaxRows : count);
  if (!rows) return fail(rows.error());
  if (request.principal) {
    // Taken before filtering and compared before the cut, so the note counts only rows of other
    // principals.
    const std::size_t before = rows->size();
    keep_principal_rows(*rows, *request.principal);
    if (rows->size() < before) seams.note(principal_drop_note(*request.principal, before - rows->size()));
  } else if (by_vault && !request.vault->empty()) {
    auto members = seams.vault_members(*request.vault);
    if (!members) return fail(members.error());
    keep_vault_rows(*rows, *members);
  }
  // Guarded because resize on a shorter list would append null rows.
  if (rows->size() > count) rows->resize(count);
  return rows;
}

}  // namespace orv::memory
