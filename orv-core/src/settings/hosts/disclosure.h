// What one host may be shown of the person's memory: a decision made from
// the host's stanza in hosts.toml, who the results are for, a vault the
// caller names and brand mode. The rules fail closed: a host the registry
// does not name, or a registry that cannot be read, gives the owner nothing
// unless a vault is named.
//
// No state: hosts.toml and the environment are read anew on every call, so
// any thread may call these at any time. None of them fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orv::hosts {

struct Host;
struct HostRegistry;

struct Disclosure {
  enum class Kind { Everything, Vault, Nothing, Circle, Principal };
  Kind kind = Kind::Nothing;
  // The vault's name, the circle's id or the principal's id; empty for the
  // other kinds.
  std::string name;

  // "everything", the vault's name, "nothing", "circle:" + id, or the
  // principal id without its leading "principal:".
  std::string describe() const;

  friend bool operator==(const Disclosure&, const Disclosure&) = default;
};

struct DisclosureDecision {
  Disclosure disclosure;
  // One line saying which rule decided.
  std::string reason;
};

// Who the results are for.
struct Audience {
  enum class Kind { Self, Guest, Circle, Member, Hub };
  Kind kind = Kind::Self;
  std::string circle{};  // Circle
  std::string hub{};     // Member, Hub
  std::string member{};  // Member

  static Audience self() { return {}; }
  static Audience guest() { return {.kind = Kind::Guest}; }
  static Audience of_circle(std::string id) { return {.kind = Kind::Circle, .circle = std::move(id)}; }
  static Audience of_member(std::string hub, std::string member) {
    return {.kind = Kind::Member, .hub = std::move(hub), .member = std::move(member)};
  }
  static Audience of_hub(std::string hub) { return {.kind = Kind::Hub, .hub = std::move(hub)}; }
};

// Maps what a caller calls a host (a registry id, or a web address) to the
// registry id to look up: the exact id first, else the stanza whose
// evidence ids hold "webcap:" or "brainctx:" + the address's first label.
std::string canonical_host_id(const HostRegistry& registry, std::string_view raw);

// A stanza's `disclose` text read as a disclosure.
Disclosure parse_disclose(std::string_view text);

// The decision for the host `id` with its stanza (none when the registry
// does not name it).
DisclosureDecision resolve(std::string_view id, const Host* stanza, const Audience& audience,
                           std::optional<std::string_view> vault);

// The decision for a host of `project`'s hosts.toml (`mem search --host`).
DisclosureDecision disclosure_for_host(const std::filesystem::path& project, std::string_view host,
                                       const Audience& audience, std::optional<std::string_view> vault);

// The decision for this computer's own terminal, the host "local"; reads
// no file.
DisclosureDecision local_disclosure(const Audience& audience, std::optional<std::string_view> vault);

// The decision for a context block going to `host` (`mem context --host`):
// without a declared tier the extension's portable vault, as context blocks
// had before hosts had tiers.
DisclosureDecision disclosure_for_stack(const std::filesystem::path& project, std::string_view host,
                                        const Audience& audience, std::optional<std::string_view> vault);

}  // namespace orv::hosts
