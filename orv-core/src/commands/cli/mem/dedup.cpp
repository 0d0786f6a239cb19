// The sub-commands of `mem dedup` and their printed forms.
#include "cli/mem/dedup.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "channel/utf8.h"
#include "db/database.h"
#include "memory/fact_group_list.h"
#include "memory/fact_group_upkeep.h"
#include "memory/fact_scan.h"
#include "util/json_instances.h"

namespace orv::cli::mem {
namespace {

namespace fg = memory::fact_groups;
namespace sub = cmd::mem_dedup_cmd;
using nlohmann::json;

// Both limits are passed to first_scalars and count characters, not bytes, so a cut never splits a
// multi-byte character.
constexpr std::size_t kRepairChars = 76;
constexpr std::size_t kListChars = 100;

// One compact JSON line; text that cannot be written (bad UTF-8) is the
// command's error, with nothing printed.
template <class Json>
Result<std::string> json_line(const Json& value) {
  // An invalid UTF-8 string inside the value makes dump() throw; the catch turns that into the
  // command's error.
  try {
    return value.dump() + "\n";
  } catch (const json::exception& e) {
    return fail(std::string("dedup report: ") + e.what());
  }
}

Result<std::string> scan(db::Database& memory, const sub::Scan& c) {
  auto report = fg::scan(memory, c.min_cosine, c.min_overlap);
  if (!report) return fail(std::move(report.error()));
  if (c.json) return json_line(fg::to_json(*report));
  return dedup_scan_text(*report);
}

// c.apply goes to the operation and to the printed form alike, so the "applied" wording always
// matches what was requested of the database.
Result<std::string> repair(db::Database& memory, const sub::Repair& c) {
  auto swaps = fg::dedup_repair_swaps(memory, c.min_gain, c.apply);
  if (!swaps) return fail(std::move(swaps.error()));
  if (c.json) return dedup_repair_json(*swaps, c.apply);
  return dedup_repair_text(*swaps, c.apply);
}

Result<std::string> list(db::Database& memory, const sub::List& c) {
  auto groups = fg::list_fact_groups(memory, c.limit);
  if (!groups) return fail(std::move(groups.error()));
  if (c.json) return dedup_list_json(*groups);
  return dedup_list_text(*groups);
}

Result<std::string> clear(db::Database& memory, const sub::Clear& c) {
  // The string_view borrows from c.chunk, which outlives the call. Without a chunk the operation
  // receives nullopt rather than an empty id.
  auto removed = fg::dedup_clear(memory, c.chunk ? std::optional<std::string_view>(*c.chunk) : std::nullopt);
  if (!removed) return fail(std::move(removed.error()));
  // This object holds just a bool and a count, with no text that could be bad UTF-8, so it is
  // dumped without json_line.
  if (c.json) return json{{"ok", true}, {"removed", *removed}}.dump() + "\n";
  return fmt::format("cleared {} fact-group row(s)\n", *removed);
}

}  // namespace

// Refuses an empty command before opening the database, then runs the chosen sub-command on it.
// `opened` owns the handle and has to live until visit returns.
Result<std::string> dedup(const std::filesystem::path& memory_db, const cmd::MemDedupCommand& command) {
  if (command.empty()) return fail(std::string("mem dedup: no sub-command chosen"));
  auto opened = db::Database::new_memory(memory_db.string());
  if (!opened) return fail(std::move(opened.error()));
  db::Database& memory = **opened;
  return command.visit([&](const auto& c) -> Result<std::string> {
    using T = std::decay_t<decltype(c)>;
    // The type is settled at compile time and the other branches are discarded, so each helper
    // keeps its own parameter type. What is not named here goes to clear.
    if constexpr (std::is_same_v<T, sub::Scan>) return scan(memory, c);
    else if constexpr (std::is_same_v<T, sub::Repair>) return repair(memory, c);
    else if constexpr (std::is_same_v<T, sub::List>) return list(memory, c);
    else return clear(memory, c);
  });
}

// Prints six of the report's counts; the skipped ones are left out of this line.
std::string dedup_scan_text(const fg::FactGroupScanReport& r) {
  return fmt::format(
      "dedup: {} chunks \u2192 {} pairs \u2265 cosine, {} passed overlap gate \u2192 {} group(s), {} chunk(s) demoted "
      "(reversible: mem dedup clear); {} value conflict(s) queued for review\n",
      r.chunks, r.pairs_over_cosine, r.pairs_passing_overlap, r.groups, r.demoted, r.value_conflicts_queued);
}

// Two lines for each pair, then a blank line and the summary. The summary is printed for an empty
// list too, so a run that finds nothing still says so. Line feeds inside a fact are kept.
std::string dedup_repair_text(const std::vector<fg::DedupSwap>& swaps, bool applied) {
  std::string out;
  for (const fg::DedupSwap& swap : swaps) {
    out += "  restore: " + channel::first_scalars(swap.restored, kRepairChars) + "\n";
    out += "  hide   : " + channel::first_scalars(swap.hidden, kRepairChars) + "\n";
  }
  out += fmt::format("\n{} pair(s) where the hidden fact says more than the one that survived it.{}\n", swaps.size(),
                     applied ? " APPLIED." : " Preview only \u2014 re-run with --apply.");
  return out;
}

Result<std::string> dedup_repair_json(const std::vector<fg::DedupSwap>& swaps, bool applied) {
  json pairs = json::array();
  fg::dedup_pairs_json(swaps, pairs);
  // "swapped" is the number of pairs given, also for a preview; "applied" tells the two apart.
  return json_line(json{{"applied", applied}, {"pairs", std::move(pairs)}, {"swapped", swaps.size()}});
}

std::string dedup_list_text(const std::vector<fg::FactGroupView>& groups) {
  if (groups.empty()) return "no fact groups \u2014 run `mem dedup scan`\n";
  std::string out;
  for (const fg::FactGroupView& g : groups) {
    // Works on a copy because the groups are const. Line feeds become spaces one for one, which
    // keeps the entry on one line without changing its length before the cut.
    std::string text = g.canonical_text;
    std::ranges::replace(text, '\n', ' ');
    // The canonical fact is not in `members`, hence the + 1: a group with two demoted chunks
    // prints [3].
    out += fmt::format("[{}] canonical ({}): {}\n", g.members.size() + 1, g.canonical_scope,
                       channel::first_scalars(text, kListChars));
    for (const auto& [id, scope] : g.members) out += fmt::format("    \u21b3 demoted ({}): {}\n", scope, id);
  }
  return out;
}

// Unlike the text form, this keeps the canonical text whole, with its line feeds. Starting from
// explicit arrays makes no groups print as [] instead of null.
Result<std::string> dedup_list_json(const std::vector<fg::FactGroupView>& groups) {
  json list = json::array();
  for (const fg::FactGroupView& g : groups) {
    json members = json::array();
    // Each member is an [id, scope] pair in that order, whereas the text form prints the scope
    // first.
    for (const auto& [id, scope] : g.members) members.push_back(json::array({id, scope}));
    list.push_back({{"canonical_scope", g.canonical_scope},
                    {"canonical_text", g.canonical_text},
                    {"group_id", g.group_id},
                    {"members", std::move(members)}});
  }
  return json_line(json{{"groups", std::move(list)}});
}

}  // namespace orv::cli::mem
