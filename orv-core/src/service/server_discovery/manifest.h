// The manifests a server's repository may carry to say how requests reach
// its tools: the JSON manifest and the older markdown one ("orv.md"). This
// file finds them in a server folder and reads the JSON form; applying them
// is manifest_apply.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::server_discovery {

// One keyword of the JSON manifest that routes to a tool of the server.
// The reader takes "tool" as another name for "tool_name".
struct ManifestIntentMapping {
  std::string keyword;
  std::string tool_name;
  std::int32_t priority = 10;
  friend bool operator==(const ManifestIntentMapping&, const ManifestIntentMapping&) = default;
};

struct QOManifest {
  std::string server_name;
  std::optional<std::string> version;
  std::vector<ManifestIntentMapping> intents;
  // The member's JSON text as read (compact); absent when missing or null.
  std::optional<std::string> parameter_extractors_json;
  std::optional<std::string> reminder_message;
};

// The first existing entry (file, folder or anything else) of the JSON
// manifest names, looked up directly in `folder`; never fails.
std::optional<std::filesystem::path> find_json_manifest(const std::filesystem::path& folder);
// The same for the markdown manifest names.
std::optional<std::filesystem::path> find_md_manifest(const std::filesystem::path& folder);

// Reads the JSON manifest text. Errors: "Failed to parse orv manifest: {}"
// with the parser's message (a missing required member, a repeated member,
// a wrong type, trailing text).
Result<QOManifest> parse_manifest(std::string_view text);

}  // namespace orv::server_discovery
