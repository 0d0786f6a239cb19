// Surveying the installed builds; see build_survey.h.
#include "build_survey/build_survey.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_identity/build_identity.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/file.h"
#include "util/json.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::build_survey {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kMaxDepth = 4;

const std::set<std::string>& bundle_extensions() {
  static const std::set<std::string> exts{"js", "html", "json", "css", "mjs"};
  return exts;
}

std::optional<BuildArtifact> engine_artifact(const fs::path& root) {
  // The engine is the executable at the root; the source folder of a
  // checkout goes by the same name and is not a build.
  const fs::path exe = root / "orv-core";
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) return std::nullopt;
  BuildArtifact a;
  a.name = "engine binary";
  a.kind = "binary";
  a.path = exe;
  a.version = build_identity::current().version;
  a.stat = stat_of(exe);
  a.notes.push_back(
      "version is this CLI's, not the file's \u2014 a binary cannot be asked its version without "
      "running it");
  return a;
}

std::optional<std::string> newest_source_time(const fs::path& src) {
  std::vector<fs::path> files;
  collect_files(src, {"ts", "tsx", "js"}, 0, files);
  std::optional<std::string> newest;
  for (const auto& f : files) {
    const auto st = stat_of(f);
    if (st && (!newest || st->mtime > *newest)) newest = st->mtime;
  }
  return newest;
}

std::optional<BuildArtifact> console_artifact(const fs::path& root, std::vector<std::string>& hints) {
  const fs::path console = root / "MCP-servers" / "orv-console";
  const fs::path bundle = console / "dist" / "index.js";
  auto bundle_stat = stat_of(bundle);
  if (!bundle_stat) return std::nullopt;
  BuildArtifact a;
  a.name = "console (gateway)";
  a.kind = "node";
  a.path = bundle;
  a.version = read_json_text(console / "package.json", "version");
  a.stat = std::move(bundle_stat);
  if (a.version == "1.0.0") {
    a.notes.push_back("package.json version is not maintained \u2014 the fingerprint is the identity");
  }
  const auto newest = newest_source_time(console / "src");
  if (newest && *newest > a.stat->mtime) {
    a.notes.push_back("source touched after build");
    hints.push_back(fmt::format(
        "The console's newest source file is dated after its build \u2014 src/ at {}, "
        "dist/index.js at {}. mtime moves on a checkout as well as on an edit, so this is a "
        "prompt rather than a verdict: rebuild before concluding that the code you are reading "
        "is the code that is running.",
        user_time::utc_text_to_local(*newest), user_time::utc_text_to_local(a.stat->mtime)));
  }
  a.fingerprint = tree_fingerprint(console / "dist");
  return a;
}

std::optional<std::string> json_string_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<nlohmann::json> read_json(const fs::path& file) {
  const auto text = util::read_file(file);
  if (!text) return std::nullopt;
  auto value = util::parse_json(*text);
  if (!value) return std::nullopt;
  return *std::move(value);
}

void survey_extensions(const fs::path& root, BuildSurvey& survey) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(root / "extension", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2) && fs::exists(it->path() / "manifest.json", e2)) {
      folders.push_back(it->path());
    }
  }
  std::sort(folders.begin(), folders.end());

  // Per claimed version, in the order first seen: (folder name, fingerprint).
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> by_version;
  for (const fs::path& folder : folders) {
    const std::string name = util::path_text(folder.filename());
    const auto manifest = read_json(folder / "manifest.json");
    std::optional<std::string> version;
    if (manifest) {
      version = json_string_member(*manifest, "version_name");
      if (!version) version = json_string_member(*manifest, "version");
    }
    const auto fingerprint = tree_fingerprint(folder);
    if (version && fingerprint) {
      auto slot = std::find_if(by_version.begin(), by_version.end(),
                               [&](const auto& v) { return v.first == *version; });
      if (slot == by_version.end()) {
        by_version.emplace_back(*version, std::vector<std::pair<std::string, std::string>>{});
        slot = std::prev(by_version.end());
      }
      slot->second.emplace_back(name, *fingerprint);
    }
    BuildArtifact a;
    a.name = "extension: " + name;
    a.kind = "extension";
    a.path = folder;
    a.version = version;
    a.stat = stat_of(folder / "manifest.json");
    a.fingerprint = fingerprint;
    survey.artifacts.push_back(std::move(a));
  }

  for (const auto& [version, entries] : by_version) {
    std::set<std::string> distinct;
    for (const auto& entry : entries) distinct.insert(entry.second);
    if (distinct.size() <= 1) continue;
    std::string names;
    for (const auto& entry : entries) {
      if (!names.empty()) names += ", ";
      names += "extension/" + entry.first;
    }
    survey.hints.push_back(fmt::format(
        "{} extension folders all present themselves as {} and hold {} different builds between "
        "them: {}. Chrome shows a person that string and nothing else, so whichever one is loaded "
        "will look correct. Setting `version_name` in the dev trees is the cheap fix \u2014 it is "
        "what Chrome displays, and it costs no deletion.",
        entries.size(), version, distinct.size(), names));
  }
}

// Right-pads to `width` counted in `length` units (never cuts).
std::string padded(std::string_view text, std::size_t length, std::size_t width) {
  std::string out(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<FileStat> stat_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  const user_time::UtcDateTime at{std::chrono::seconds(st.st_mtim.tv_sec)};
  return FileStat{user_time::stored_text(at), static_cast<std::uint64_t>(st.st_size)};
}

void collect_files(const fs::path& folder, const std::set<std::string>& extensions,
                   std::size_t depth, std::vector<fs::path>& out) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "node_modules" || name.starts_with(".")) continue;
    std::error_code e2;
    if (it->is_directory(e2)) {
      collect_files(it->path(), extensions, depth + 1, out);
      continue;
    }
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && extensions.contains(name.substr(dot + 1))) {
      out.push_back(it->path());
    }
  }
}

std::optional<std::string> tree_fingerprint(const fs::path& folder) {
  std::vector<fs::path> files;
  collect_files(folder, bundle_extensions(), 0, files);
  if (files.empty()) return std::nullopt;
  std::sort(files.begin(), files.end());  // path order compares component by component
  util::Sha256 hash;
  const char zero = '\0';
  for (const fs::path& file : files) {
    const fs::path rel = file.lexically_relative(folder);
    const bool under = !rel.empty() && *rel.begin() != "..";
    hash.update(util::path_text(under ? rel : file));
    hash.update(&zero, 1);
    if (const auto bytes = util::read_file(file)) hash.update(*bytes);
    hash.update(&zero, 1);
  }
  return hash.hex().substr(0, 16);
}

std::optional<std::string> read_json_text(const fs::path& file, std::string_view key) {
  const auto value = read_json(file);
  if (!value) return std::nullopt;
  return json_string_member(*value, key);
}

BuildSurvey collect(const fs::path& project_root) {
  BuildSurvey survey;
  if (auto engine = engine_artifact(project_root)) survey.artifacts.push_back(std::move(*engine));
  if (auto console = console_artifact(project_root, survey.hints)) {
    survey.artifacts.push_back(std::move(*console));
  }
  survey_extensions(project_root, survey);
  return survey;
}

std::string print(const BuildSurvey& survey) {
  std::size_t width = 4;
  if (!survey.artifacts.empty()) {
    width = 0;
    for (const auto& a : survey.artifacts) width = std::max(width, a.name.size());
  }
  const std::string indent(width + 2, ' ');
  std::string out;
  for (const auto& a : survey.artifacts) {
    const std::string version = a.version.value_or("\u2014");
    const std::string time = a.stat ? user_time::utc_text_to_local(a.stat->mtime) : "unreadable";
    out += padded(a.name, a.name.size(), width) + "  " +
           padded(version, util::utf8_length(version), 12) + "  " + time + "\n";
    if (a.fingerprint) out += indent + *a.fingerprint + "\n";
    for (const auto& note : a.notes) out += indent + "(" + note + ")\n";
  }
  for (const auto& hint : survey.hints) out += "\n! " + hint + "\n";
  if (survey.hints.empty()) out += "\nNo build disagreements found.\n";
  return out;
}

nlohmann::json artifact_json(const BuildArtifact& a) {
  nlohmann::json notes = nlohmann::json::array();
  for (const auto& n : a.notes) notes.push_back(n);
  return nlohmann::json{
      {"name", a.name},
      {"kind", a.kind},
      {"path", util::path_text(a.path)},
      {"version", optional_text(a.version)},
      {"size", a.stat ? nlohmann::json(a.stat->size) : nlohmann::json(nullptr)},
      {"mtime", a.stat ? nlohmann::json(a.stat->mtime) : nlohmann::json(nullptr)},
      {"fingerprint", optional_text(a.fingerprint)},
      {"notes", std::move(notes)},
  };
}

nlohmann::json to_json(const BuildSurvey& survey) {
  nlohmann::json artifacts = nlohmann::json::array();
  for (const auto& a : survey.artifacts) artifacts.push_back(artifact_json(a));
  nlohmann::json hints = nlohmann::json::array();
  for (const auto& h : survey.hints) hints.push_back(h);
  return nlohmann::json{{"artifacts", std::move(artifacts)}, {"hints", std::move(hints)}};
}

}  // namespace orv::build_survey
