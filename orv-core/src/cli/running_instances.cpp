// Counting and describing running orv-core processes from /proc; see
// running_instances.h.
#include "cli/running_instances.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "process/proc_stat.h"

namespace orv::cli {
namespace {

// Takes process listings, keeps the live entries whose name matches exactly, and either counts
// them or reduces their command lines to a short ranking. Listing and text work are separate:
// lane_of and summarize_lanes use only their arguments, so they can be exercised without real
// processes. No state is kept between calls, so a count and a summary taken one after the other
// may describe different moments.
constexpr std::string_view kProcessName = "orv-core";

// Z: zombie; X and x: dead, on the way out of the process table.
bool is_live(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::uint32_t count_processes_named(std::string_view name) {
  std::uint32_t count = 0;
  for (const auto& p : process::list_processes()) {
    if (p.comm == name && is_live(p.state)) ++count;
  }
  return count;
}

// Processes whose lane comes out empty are dropped by summarize_lanes, so the numbers in the text
// can add up to less than the count.
std::string lane_summary_of_processes_named(std::string_view name) {
  std::vector<std::string> lanes;
  for (const auto& p : process::list_processes()) {
    if (p.comm != name || !is_live(p.state)) continue;
    lanes.push_back(lane_of(process::read_cmdline(p.pid)));
  }
  return summarize_lanes(lanes);
}

std::uint32_t count_running_instances() { return count_processes_named(kProcessName); }

std::string print_running_instances() { return lane_summary_of_processes_named(kProcessName); }

// For example, {"orv-core", "mem flush", "--limit", "5", "x"} gives "mem flush 5": one argument
// can yield two words, an option's value counts as a word, and the third word ends both loops.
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
      // The word is empty when an argument ends in white space.
      if (word.empty() || word.front() == '-') continue;
      // The test sees the count before the increment, so no space precedes the first word.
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
  // Copied out of the map because a map cannot be reordered by its values.
  std::vector<std::pair<std::string, std::uint32_t>> ranked(counts.begin(), counts.end());
  // The map already orders equal counts by byte order; a stable sort keeps it.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  // With counts a:1, b:4, c:1, d:2 the result is "`b` x4, `d` x2, `a`"; c ties with a but sorts
  // after it and is cut.
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
    if (i) out += ", ";
    const auto& [lane, n] = ranked[i];
    out += n == 1 ? fmt::format("`{}`", lane) : fmt::format("`{}` x{}", lane, n);
  }
  return out;
}

}  // namespace orv::cli
