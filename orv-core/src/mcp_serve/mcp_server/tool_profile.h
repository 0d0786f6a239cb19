// Tool profiles: which of orv's own `qc_` tools a client may see in
// `tools/list` and call with `tools/call`. The transports apply a profile
// around the request handler, never inside it: `check_profile` before a
// message is handled, `apply_profile_to_result` on the reply.
//
// A profile is a plain value; every operation here is pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_server {

class ToolProfile {
 public:
  // Every tool.
  struct Full {
    friend bool operator==(const Full&, const Full&) = default;
  };
  // Everything but writing, scheduling, skill creation and commands; names
  // outside the catalogue pass.
  struct Dev {
    friend bool operator==(const Dev&, const Dev&) = default;
  };
  // Memory reading only; `qc_remember` too when `allow_remember` is on.
  struct Memory {
    bool allow_remember = false;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  // Exactly the listed names (at least one, in the order given, duplicates kept).
  struct Custom {
    std::vector<std::string> tools;
    friend bool operator==(const Custom&, const Custom&) = default;
  };
  using Variant = std::variant<Full, Dev, Memory, Custom>;

  ToolProfile() = default;  // Full
  // Implicit, so that a variant stands where a profile is wanted.
  ToolProfile(Full v) : value_(v) {}
  ToolProfile(Dev v) : value_(v) {}
  ToolProfile(Memory v) : value_(v) {}
  ToolProfile(Custom v) : value_(std::move(v)) {}

  // "full", "dev", "memory" or "custom:a,b" (trimmed, Unicode lower case).
  // Fails with "unknown profile '{}' (full | dev | memory | custom:a,b)" or
  // "custom profile needs at least one tool: custom:qc_a,qc_b".
  static Result<ToolProfile> parse(std::string_view text);

  // "full", "dev", "memory", "memory+remember" or "custom": display names,
  // which `parse` does not all accept.
  std::string name() const;

  // Whether a tool of this exact name (case matters) may be listed and called.
  bool allows(std::string_view tool) const;

  // `--allow-remember`: switches the flag of a Memory profile on; any other
  // profile is left as it is.
  void allow_remember();

  const Variant& value() const { return value_; }

  friend bool operator==(const ToolProfile&, const ToolProfile&) = default;

 private:
  Variant value_ = Full{};
};

// Nothing when `message` may be handled; for a `tools/call` of a withheld
// tool, the denial reply {"error":{"code":-32601,"message":"tool '{}' is
// not available to this client (profile: {})"},"id":…,"jsonrpc":"2.0"},
// its "id" copied from the message (null when it has none).
std::optional<nlohmann::json> check_profile(const ToolProfile& profile,
                                            const nlohmann::json& message);

// The reply to send: under any profile but Full, a `tools/list` result
// keeps only allowed tools and a `tools/call` result keeps only "content",
// "isError", "structuredContent" and "_meta". `method` is the message's
// "method" when that is a string, else "".
nlohmann::json apply_profile_to_result(const ToolProfile& profile, std::string_view method,
                                       nlohmann::json reply);

// Removes, in place and keeping order, every entry of the `tools` array
// without a string "name" the profile allows.
void retain_allowed_tools(nlohmann::json& tools, const ToolProfile& profile);

}  // namespace orv::mcp_server
