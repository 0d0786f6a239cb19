// What the host rules let one host see of the person's memory. The rules
// themselves are not part of this build yet, so every host sees the vault it
// falls back to. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::hosts {

struct Disclosure {
  enum class Kind { Everything, Vault, Nothing, Circle, Principal };
  Kind kind = Kind::Nothing;
  // The vault's, circle's or principal's name; empty for the other kinds.
  std::string name;
  friend bool operator==(const Disclosure&, const Disclosure&) = default;
};

// The disclosure for the host "local" (this machine's own MCP server), with
// `fallback_vault` as the vault when no rule decides otherwise. Never fails.
Disclosure local_disclosure(std::string_view fallback_vault);

}  // namespace orv::hosts
