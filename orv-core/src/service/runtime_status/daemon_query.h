// What a command-line process learns from the daemon of its project about
// the running stack: the daemon's runtime-status document, and the notices
// that tell a person this process and the daemon run different builds or
// settings.
//
// query_daemon blocks for at most one bounded exchange; the notices are pure.
// No shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orv::build_identity {
struct BuildIdentity;
struct RemoteBuildIdentity;
}  // namespace orv::build_identity

namespace orv::runtime_status {

// Sends {"cmd":"runtime_status"} on the daemon socket and gives the reply's
// "data", whatever its type; nothing when nobody answers within 5 s, the
// reply is not JSON or carries no "data" (an error reply). Never fails.
std::optional<nlohmann::json> query_daemon(const std::filesystem::path& socket_path);

// The daemon's build as a runtime-status document reports it
// (components.daemon.build); nothing when the document has none.
std::optional<build_identity::RemoteBuildIdentity> daemon_build(const nlohmann::json& status);

// The notices for this process's build against the build the daemon
// reported: a different build (version, profile, size or mtime), then every
// ORV_ tuning setting of this process that the daemon lacks or holds with
// another value, in this process's order. Empty without a daemon identity.
std::vector<std::string> build_mismatch_notice(
    const build_identity::BuildIdentity& self,
    const std::optional<build_identity::RemoteBuildIdentity>& daemon);

}  // namespace orv::runtime_status
