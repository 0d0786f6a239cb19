// The live-peers section of the injected context.
#include "prompt_hook/live_peers.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "db/database.h"
#include "db/live_peers.h"
#include "prompt_hook/hook_host.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::prompt_hook {
namespace {

// Builds a short warning from the sessions that share files with the caller. The database supplies
// the recently seen peers, the loop keeps those whose touched files overlap the caller's own, and
// the text shows the first few in the order the query returned them. Each failure along the way
// yields an empty string, so the section simply drops out.
constexpr std::uint64_t kLiveWindowSecs = 900;
constexpr std::size_t kPeersShown = 2;
constexpr std::size_t kFilesShown = 3;

struct Overlap {
  std::string host;
  std::vector<std::string> files;
};

// The strings of a JSON array text; anything else is no files at all.
std::vector<std::string> touched_list(std::string_view text) {
  auto value = util::parse_json(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> files;
  for (const nlohmann::json& item : *value) {
    // One element that is not a string voids the whole list, so `["a.rs", 3]` counts as no files.
    if (!item.is_string()) return {};
    files.push_back(item.get<std::string>());
  }
  return files;
}

}  // namespace

std::string live_peers_section(const HookHost& host, std::string_view own_session_key,
                               std::span<const std::string> own_touched, std::string_view own_cwd) {
  if (own_touched.empty() || !host.core_db) return {};
  auto peers = host.core_db->list_live_peer_sessions(own_session_key, kLiveWindowSecs);
  if (!peers) return {};
  const std::set<std::string, std::less<>> own(own_touched.begin(), own_touched.end());

  std::vector<Overlap> kept;
  for (const db::LivePeer& peer : *peers) {
    // A peer is ruled out only when both folders are known and differ; an unknown one on either
    // side leaves the decision to the files.
    if (!own_cwd.empty() && !peer.cwd.empty() && own_cwd != peer.cwd) continue;
    Overlap overlap{peer.host, {}};
    for (std::string& file : touched_list(peer.touched)) {
      if (own.contains(file)) overlap.files.push_back(std::move(file));
    }
    if (!overlap.files.empty()) kept.push_back(std::move(overlap));
  }
  if (kept.empty()) return {};

  std::string out = "### Live peers on your files\n";
  for (std::size_t i = 0; i < std::min(kept.size(), kPeersShown); ++i) {
    std::vector<std::string>& files = kept[i].files;
    // Sorting has to come first, because std::unique drops only neighbouring repeats. It also
    // fixes which names are shown: five shared files give the three smallest and "(+2 more)".
    std::ranges::sort(files);
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::string shown;
    for (std::size_t f = 0; f < std::min(files.size(), kFilesShown); ++f) {
      if (f > 0) shown += ", ";
      shown += files[f];
    }
    const std::string more =
        files.size() > kFilesShown ? fmt::format(" (+{} more)", files.size() - kFilesShown) : "";
    out += fmt::format(
        "- **{}** is also editing {}{} \u2014 `git diff` before you stage, and stage paths, never "
        "`-A`.\n",
        kept[i].host, shown, more);
  }
  // Counts only peers that overlap, not all the live ones.
  if (kept.size() > kPeersShown) {
    out += fmt::format("- (+{} more sessions overlapping)\n", kept.size() - kPeersShown);
  }
  out += '\n';
  return out;
}

}  // namespace orv::prompt_hook
