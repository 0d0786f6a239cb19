// Counting and describing the pile of orv-core processes from /proc; see
// running_instances.h.
#include "cli/running_instances.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "cli/command_value.h"
#include "cli/parser/parse.h"
#include "cli/tree/root.h"
#include "process/proc_stat.h"

namespace orv::cli {
namespace {

constexpr std::string_view kProcessName = "orv-core";

// Z: zombie; X and x: dead, on the way out of the process table.
bool is_live(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

template <class F>
void for_each_in_pile(const std::vector<ProcessEntry>& entries, std::uint32_t uid, F each) {
  for (const auto& e : entries)
    if (e.uid == uid && !is_long_lived(e.argv)) each(e);
}

}  // namespace

std::vector<ProcessEntry> read_processes(std::string_view name, std::optional<std::uint32_t> owner) {
  std::vector<ProcessEntry> out;
  // Cheapest test first: the folder's owner (one stat, no file opened),
  // then the short name file; the stat record and the command line are read
  // only for the few processes that pass both. Root owns most of the table
  // (kernel threads, services), so for root the owner is asked after the
  // name. One that has gone meanwhile is left out.
  const bool owner_first = owner && *owner != 0;
  for (const auto pid : process::list_pids()) {
    std::optional<std::uint32_t> uid;
    if (owner_first && (uid = process::owner_of(pid)) != owner) continue;
    if (process::read_comm(pid) != name) continue;
    const auto stat = process::read_proc_stat(pid);
    if (!stat || stat->comm != name || !is_live(stat->state)) continue;
    if (!uid && !(uid = process::owner_of(pid))) continue;
    if (owner && uid != owner) continue;
    out.push_back(ProcessEntry{*uid, process::read_cmdline(pid)});
  }
  return out;
}

bool is_long_lived(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return false;
  // The command line is read by the program's own tree, so what counts as
  // long-lived is what the commands' traits declare.
  const std::vector<std::string> words(argv.begin() + 1, argv.end());
  const ParseResult parsed = parse_command_line(cli_command_for(words), words);
  if (parsed.kind != ParseResult::Kind::Matched) return false;
  auto cli = parse_cli_matches(parsed.matches);
  if (!cli) return false;
  const CommandTraits traits = command_traits(*cli);
  return !traits.process_guard || traits.nets == SafetyNets::WithoutWatchdog;
}

std::uint32_t pile_count(const std::vector<ProcessEntry>& entries, std::uint32_t uid) {
  std::uint32_t count = 0;
  for_each_in_pile(entries, uid, [&](const ProcessEntry&) { ++count; });
  return count;
}

std::string pile_summary(const std::vector<ProcessEntry>& entries, std::uint32_t uid) {
  std::vector<std::string> lanes;
  for_each_in_pile(entries, uid, [&](const ProcessEntry& e) { lanes.push_back(lane_of(e.argv)); });
  return summarize_lanes(lanes);
}

std::uint32_t count_running_instances() {
  const auto me = static_cast<std::uint32_t>(::geteuid());
  return pile_count(read_processes(kProcessName, me), me);
}

std::string print_running_instances() {
  const auto me = static_cast<std::uint32_t>(::geteuid());
  return pile_summary(read_processes(kProcessName, me), me);
}

std::string lane_of(const std::vector<std::string>& argv) {
  std::string lane;
  int words = 0;
  for (std::size_t i = 1; i < argv.size() && words < 3; ++i) {
    std::string_view arg = argv[i];
    std::size_t pos = 0;
    while (pos < arg.size() && words < 3) {
      while (pos < arg.size() && is_space(arg[pos])) ++pos;
      std::size_t end = pos;
      while (end < arg.size() && !is_space(arg[end])) ++end;
      auto word = arg.substr(pos, end - pos);
      pos = end;
      if (word.empty() || word.front() == '-') continue;
      if (words++) lane += ' ';
      lane += word;
    }
  }
  return lane;
}

std::string summarize_lanes(const std::vector<std::string>& lanes) {
  std::map<std::string, std::uint32_t> counts;
  for (const auto& lane : lanes) {
    if (!lane.empty()) ++counts[lane];
  }
  std::vector<std::pair<std::string, std::uint32_t>> ranked(counts.begin(), counts.end());
  // The map already orders equal counts by byte order; a stable sort keeps it.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
    if (i) out += ", ";
    const auto& [lane, n] = ranked[i];
    out += n == 1 ? fmt::format("`{}`", lane) : fmt::format("`{}` x{}", lane, n);
  }
  return out;
}

}  // namespace orv::cli
