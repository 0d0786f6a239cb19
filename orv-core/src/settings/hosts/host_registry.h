// The records of hosts.toml, the hand-written registry of the AI hosts that
// can reach the person's memory: one stanza per host, keyed by its id.
// Plain values owned by the caller; reading is pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::hosts {

// How a host reaches the system; spelled in lower case in the file.
enum class Transport { Hook, Gateway, Mcp, Extension, None };

// The declared state of a host's support.
enum class Status { Planned, Stable, Unsupported };

// The spellings, in enumerator order (also what the record reader matches,
// byte for byte).
constexpr std::array<std::string_view, 5> variant_names(Transport) {
  return {"hook", "gateway", "mcp", "extension", "none"};
}
constexpr std::string_view enum_name(Transport) { return "Transport"; }
constexpr std::array<std::string_view, 3> variant_names(Status) {
  return {"planned", "stable", "unsupported"};
}
constexpr std::string_view enum_name(Status) { return "Status"; }

constexpr std::string_view name_of(Transport t) {
  return variant_names(t)[static_cast<std::size_t>(t)];
}
constexpr std::string_view name_of(Status s) {
  return variant_names(s)[static_cast<std::size_t>(s)];
}

// One host stanza. Texts are kept as written; an empty text is not none.
struct Host {
  static constexpr std::string_view kName = "Host";
  Transport transport = Transport::None;
  std::string surface;
  Status status = Status::Planned;
  std::vector<std::string> verbs;
  std::optional<std::string> hook_subcommand;
  std::optional<std::string> pipeline;
  std::optional<std::string> config_target;
  std::optional<std::string> notes;
  std::optional<std::string> reason;
  std::vector<std::string> evidence_ids;
  std::optional<std::string> disclose;
  void fields(auto& f) {
    f.required("transport", transport);
    f.required("surface", surface);
    f("status", status);
    f("verbs", verbs);
    f("hook_subcommand", hook_subcommand);
    f("pipeline", pipeline);
    f("config_target", config_target);
    f("notes", notes);
    f("reason", reason);
    f("evidence_ids", evidence_ids);
    f("disclose", disclose);
  }
  friend bool operator==(const Host&, const Host&) = default;
};

// How many hosts have each status, in the order the host matrix shows them.
struct StatusCounts {
  std::size_t stable = 0;
  std::size_t planned = 0;
  std::size_t unsupported = 0;
  friend bool operator==(const StatusCounts&, const StatusCounts&) = default;
};

// The whole file. Hosts are held by id in byte order, whatever the order
// of the file.
struct HostRegistry {
  static constexpr std::string_view kName = "HostRegistry";
  std::uint32_t schema_version = 1;
  std::map<std::string, Host> hosts;
  void fields(auto& f) {
    f("schema_version", schema_version);
    f.required("hosts", hosts);
  }

  // Reads and parses the file at `path` (callers pass the project folder
  // joined with "hosts.toml"), anew on every call. Fails with
  // "read hosts.toml at {path}" (missing, unreadable, not UTF-8) or
  // "parse hosts.toml at {path}" over the underlying error; a failure never
  // leaves part of a registry.
  static Result<HostRegistry> load(const std::filesystem::path& path);

  StatusCounts status_counts() const;

  // The stanza of exactly `id` (case-sensitive), or null.
  const Host* find(std::string_view id) const;
};

// Reads the text of hosts.toml. On failure the message is the reader's
// error with its line, column and the offending line, ending in the bare
// text (such as "missing field `hosts`").
Result<HostRegistry> parse_registry_text(std::string_view text);

}  // namespace orv::hosts
