// The daemon's runtime status and the build mismatch notices; see
// daemon_query.h.
#include "runtime_status/daemon_query.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_identity/build_identity.h"
#include "daemon_link/socket_client.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::runtime_status {
namespace {

using build_identity::BuildIdentity;
using build_identity::RemoteBuildIdentity;

// Used twice in the one exchange, as the limit for connecting and as the limit for the reply.
constexpr std::chrono::milliseconds kLimit{5000};

// The result points into the caller's string and copies nothing, so that string must outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Path, pid, start time and tuning are left out on purpose of the comparison. self.size is a plain
// number, so a missing mtime marks it as unknown: a size of 100 without mtime matches a daemon
// that reports neither.
bool same_build(const BuildIdentity& self, const RemoteBuildIdentity& other) {
  const std::optional<std::uint64_t> size =
      self.mtime ? std::optional<std::uint64_t>(self.size) : std::nullopt;
  return self.version == other.version && self.profile == other.profile && size == other.size &&
         self.mtime == other.mtime;
}

}  // namespace

std::optional<nlohmann::json> query_daemon(const std::filesystem::path& socket_path) {
  const auto line = daemon_link::sock_client::exchange(
      socket_path, "{\"cmd\":\"runtime_status\"}\n", {.connect = kLimit, .reply = kLimit});
  if (!line) return std::nullopt;
  // The reply is a line, so surrounding white space is trimmed before parsing.
  auto reply = util::parse_json(util::trim(*line));
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto data = reply->find("data");
  if (data == reply->end()) return std::nullopt;
  // A "data" of null is returned as a JSON null, which callers can tell apart from no answer. "ok"
  // is not consulted.
  return *data;
}

std::vector<std::string> build_mismatch_notice(const BuildIdentity& self,
                                               const std::optional<RemoteBuildIdentity>& daemon) {
  std::vector<std::string> notices;
  if (!daemon) return notices;
  if (!same_build(self, *daemon)) {
    notices.push_back(fmt::format(
        "This command is {}; the daemon answering it is {}. Anything you measure over the socket "
        "grades the daemon's build, not the one you just compiled \u2014 restart the stack, or use "
        "a --local mode where one exists.",
        BuildIdentity::label(self.version, self.profile, view(self.mtime)),
        BuildIdentity::label(daemon->version, daemon->profile, view(daemon->mtime))));
  }
  // Runs even when the builds are the same. The loop follows this process's settings, so one that
  // only the daemon has gives no notice.
  for (const auto& [name, value] : self.tuning) {
    const auto theirs = std::find_if(daemon->tuning.begin(), daemon->tuning.end(),
                                     [&](const auto& t) { return t.first == name; });
    if (theirs != daemon->tuning.end() && theirs->second == value) continue;
    // For ORV_MEMORY_B this reads "no ORV_MEMORY_B" when the daemon lacks it, or "ORV_MEMORY_B=3"
    // when it holds another value.
    const std::string side = theirs == daemon->tuning.end()
                                 ? fmt::format("no {}", name)
                                 : fmt::format("{}={}", name, theirs->second);
    notices.push_back(fmt::format(
        "You have {}={} set here, but the daemon is running with {} \u2014 a process holds the "
        "environment it started with, and it does not cross a socket. Restart the daemon for this "
        "to take effect.",
        name, value, side));
  }
  return notices;
}

std::optional<build_identity::RemoteBuildIdentity> daemon_build(const nlohmann::json& status) {
  // Walks down the document by pointer, without copying. A level that is not an object or lacks
  // the key ends the walk with nothing; what lies under "build" is left to from_json to judge.
  const nlohmann::json* at = &status;
  for (const char* key : {"components", "daemon", "build"}) {
    if (!at->is_object()) return std::nullopt;
    const auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  return build_identity::BuildIdentity::from_json(*at);
}

}  // namespace orv::runtime_status
