// Turning a server's manifest into the system's routing data: extractors
// appended to the project's extractors.toml, parameter rules stored, and
// the intent mappings that the installer records once the server has
// started and listed its tools.
//
// Everything prints its progress, one line per step, to standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server_discovery/qo_md_config.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::server_discovery {

// What an applied manifest leaves for the installer: the intents to record
// after the trial start, and the reminder to print.
struct ManifestOutcome {
  std::vector<IntentMapping> intents;
  std::optional<std::string> reminder_message;
};

enum class ManifestKind { kNone, kJson, kMarkdown };

// The manifest found in a server folder, when any, and what applying it
// left. The JSON manifest wins over the markdown one.
struct FolderManifest {
  ManifestKind kind = ManifestKind::kNone;
  std::filesystem::path path;
  ManifestOutcome outcome;
};

// Looks up the server folder's manifest and applies it for the server
// installed as `installation_name`, with extractors.toml in the project
// root. Refuses a manifest that is not a regular file inside the folder.
// An error is the application's (the caller warns and goes on).
Result<FolderManifest> apply_folder_manifest(db::Database& db, const std::filesystem::path& server_folder,
                                            std::string_view installation_name);

// The JSON manifest: extractors and rules written, intents returned.
// Errors: the file's read error; "Failed to parse orv manifest: {}"; the
// extractors file's errors.
Result<ManifestOutcome> apply_manifest(db::Database& db, const std::filesystem::path& manifest,
                                       std::string_view installation_name,
                                       const std::filesystem::path& extractors_file);

// The markdown manifest: extractor blocks merged, then the TOML body, SQL
// tuples or arrow lines under an intents heading read as intents.
Result<ManifestOutcome> apply_md_manifest(db::Database& db, const std::filesystem::path& manifest,
                                          std::string_view installation_name,
                                          const std::filesystem::path& extractors_file);

// Records the intents for tools the server listed; a keyword routed to
// another registered server keeps its route. One line per intent, and a
// summary naming `source` (e.g. "orv manifest"). Returns how many were
// recorded.
std::size_t record_manifest_intents(db::Database& db, std::string_view installation_name,
                                    const std::vector<IntentMapping>& intents,
                                    const std::vector<std::string>& listed_tools,
                                    std::string_view source);

// The intent mappings of SQL text: tuples of three quoted texts and a
// number after "VALUES" in a text that names "intent_mappings".
Result<std::vector<IntentMapping>> apply_sql_intent_mappings(std::string_view text);

// "keyword → tool [priority]" (also "->" and ":"); nothing when no
// separator leaves both sides non-empty.
std::optional<IntentMapping> parse_intent_line(std::string_view line);

// The first word and the second read as a signed 32-bit number (else 10).
std::pair<std::string, std::int32_t> split_tool_and_priority(std::string_view text);

// Merges one TOML extractor block into the extractors file under a banner
// naming the server; returns the number of lines written.
Result<std::size_t> merge_md_extractors(const std::filesystem::path& extractors_file, std::string_view block,
                                        std::string_view server_name);

// Escapes backslash, double quote, line feed, tab and carriage return for
// the inside of a TOML basic string.
std::string escape_toml_string(std::string_view text);

// The working folder or the nearest of its four ancestors holding a
// project marker, else the working folder.
Result<std::filesystem::path> find_project_root();

}  // namespace orv::server_discovery
