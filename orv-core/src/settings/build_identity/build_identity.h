// The identity of the running build: version, profile, executable file (size
// and modification time when first looked at), pid, start time and the
// memory-tuning settings in force. Daemon and worker report it so that
// command-line processes can notice a different or replaced build.
//
// The process's identity is computed once and is immutable afterwards; any
// thread may read it without locking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orv::build_identity {

// (name, value) of one environment variable.
using TuningPair = std::pair<std::string, std::string>;

// The value shown for a tuning setting whose name suggests a secret.
inline constexpr std::string_view kHiddenValue = "<hidden>";

// An identity as another process reported it, read back from JSON.
struct RemoteBuildIdentity {
  std::string version;
  std::string profile;  // "unknown" when not reported
  std::string exe_path;
  std::optional<std::uint64_t> size;
  std::optional<std::string> mtime;
  std::optional<std::string> started_at;
  std::optional<std::uint32_t> pid;
  std::vector<TuningPair> tuning;

  friend bool operator==(const RemoteBuildIdentity&, const RemoteBuildIdentity&) = default;
};

struct BuildIdentity {
  std::string version;
  std::string profile;
  std::filesystem::path exe_path;  // "<unknown>" when the system cannot give it
  std::uint64_t size = 0;          // meaningful only when `mtime` is present
  std::optional<std::string> mtime;  // UTC "%Y-%m-%d %H:%M:%S"
  std::string started_at;            // UTC "%Y-%m-%d %H:%M:%S"
  std::uint32_t pid = 0;
  std::vector<TuningPair> tuning;  // sorted by (name, value)

  // One JSON object, keys in ascending byte order; runs the on-disk check
  // at each call for "stale_on_disk" and "on_disk_now". Never fails.
  nlohmann::json to_json() const;

  // Nothing exactly when `value` has no string "version"; every other
  // missing or ill-typed key takes its default.
  static std::optional<RemoteBuildIdentity> from_json(const nlohmann::json& value);

  // "v<version> <profile>", followed by ", built " and `mtime` in local time
  // when given (an mtime that does not parse is shown as it is).
  static std::string label(std::string_view version, std::string_view profile,
                           std::optional<std::string_view> mtime);

  // The executable's (mtime, size) now, when it differs from the recorded
  // one; nothing when unchanged, unreadable or never recorded.
  std::optional<std::pair<std::string, std::uint64_t>> on_disk_now() const;
};

// This process's identity; the first call computes it (once, even when
// called from several threads at a time).
const BuildIdentity& current();

// An identity for the executable at `exe_path` and the current environment,
// as `current` computes it. Exposed for tests and tools.
BuildIdentity compute(const std::filesystem::path& exe_path);

// The tuning settings among `environment`: names starting ORV_MEMORY_,
// ORV_KEYGEN_, ORV_TOPIC_, ORV_RECONCILE_, ORV_INJECT_ or ORV_LIBRARY_, except
// names ending "_KEY", "_TOKEN" or "_PAT" or holding "SECRET", "PASSWORD" or
// "CREDENTIAL" (left out entirely). A listed name that holds SECRET,
// PASSWORD, CREDENTIAL, TOKEN, KEY or AUTH in any case has its value replaced
// by `kHiddenValue`. Sorted by (name, value).
std::vector<TuningPair> select_tuning(std::span<const TuningPair> environment);

}  // namespace orv::build_identity
