// The build survey behind `builds`: which engine, console bundle and
// browser-extension folders are installed, what version each claims and
// what it actually is (modification time, size, a content fingerprint), and
// the disagreements between them as hints.
//
// Reads the file system only; nothing here fails (what cannot be read is
// left out or marked absent). No shared state; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orv::build_survey {

// Modification time as UTC "YYYY-MM-DD HH:MM:SS" and size in bytes.
struct FileStat {
  std::string mtime;
  std::uint64_t size = 0;
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

struct BuildArtifact {
  std::string name;  // "engine binary", "console (gateway)", "extension: <folder>"
  std::string kind;  // "binary", "node" or "extension"
  std::filesystem::path path;
  std::optional<std::string> version;
  std::optional<FileStat> stat;            // none when the file cannot be examined
  std::optional<std::string> fingerprint;  // 16 lower-case hex digits
  std::vector<std::string> notes;
};

struct BuildSurvey {
  std::vector<BuildArtifact> artifacts;  // engine, console, extension folders
  std::vector<std::string> hints;        // disagreements, in the order found
};

// Surveys <root>/orv-core (the engine executable), the console bundle
// <root>/MCP-servers/orv-console/dist/index.js and the folders of
// <root>/extension that hold a manifest.json.
BuildSurvey collect(const std::filesystem::path& project_root);

// The text report: one line per artifact (name, version, local time) with
// its fingerprint and notes below, then the hints, or "No build
// disagreements found." when there are none.
std::string print(const BuildSurvey& survey);

// {"artifacts": [...], "hints": [...]}, keys in byte order.
nlohmann::json to_json(const BuildSurvey& survey);
nlohmann::json artifact_json(const BuildArtifact& artifact);

// The first 16 hex digits of one SHA-256 over the folder's js, html, json,
// css and mjs files, in path order: each file's relative path, a zero byte,
// its bytes, a zero byte. None when the folder holds no such file.
std::optional<std::string> tree_fingerprint(const std::filesystem::path& folder);

// Appends the files under `folder` whose extension (after the last dot,
// exact) is one of `extensions`; skips "node_modules" and names starting
// with "."; sees the folder and four levels below it (depth starts at 0).
void collect_files(const std::filesystem::path& folder, const std::set<std::string>& extensions,
                   std::size_t depth, std::vector<std::filesystem::path>& out);

// The string member `key` of the JSON file; none when the file is missing,
// is not JSON or the member is not a string.
std::optional<std::string> read_json_text(const std::filesystem::path& file, std::string_view key);

// The modification time (UTC text, following links) and size of a file.
std::optional<FileStat> stat_of(const std::filesystem::path& file);

}  // namespace orv::build_survey
