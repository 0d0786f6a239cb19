// Assistant-host detection: the fixed host table looked up under the home
// folder, and a sweep of its other dot-folders for session logs.
#include "agents/detect.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "util/visited_dirs.h"

namespace orv::agents {

namespace fs = std::filesystem;

namespace {

struct TableHost {
  std::string_view key;
  std::string_view name;
  std::string_view home;  // under the home folder
};

constexpr std::array<TableHost, 10> kHosts = {{
    {"claude-code", "Claude Code", ".claude"},
    {"codex", "Codex", ".codex"},
    {"openclaw", "OpenClaw", ".openclaw"},
    {"cursor", "Cursor", ".cursor"},
    {"cola", "Cola", ".cola"},
    {"workbuddy", "WorkBuddy", ".workbuddy"},
    {"hermes", "Hermes Agent", ".hermes"},
    {"kimi", "Kimi Code CLI", ".kimi"},
    {"qwen", "Qwen Code", ".qwen"},
    {"gemini", "Gemini CLI", ".gemini"},
}};

// Folders that hold tools' caches and settings, never an assistant's
// sessions: neither swept nor entered.
constexpr std::array<std::string_view, 28> kSkipFolders = {".Trash",
                                                           ".cache",
                                                           ".cargo",
                                                           ".config",
                                                           ".docker",
                                                           ".git",
                                                           ".gradle",
                                                           ".local",
                                                           ".m2",
                                                           ".npm",
                                                           ".nvm",
                                                           ".ollama",
                                                           ".pyenv",
                                                           ".rustup",
                                                           ".ssh",
                                                           ".venv",
                                                           ".vscode",
                                                           "node_modules",
                                                           ".fastembed_cache",
                                                           ".cups",
                                                           ".zsh_sessions",
                                                           ".matplotlib",
                                                           ".android",
                                                           ".gem",
                                                           ".bun",
                                                           ".deno",
                                                           ".yarn",
                                                           ".pnpm"};

constexpr std::size_t kMaxWalkedFiles = 2000;
constexpr std::size_t kSampledFiles = 3;
constexpr std::size_t kSampledLines = 200;

bool skipped(std::string_view name) {
  return std::find(kSkipFolders.begin(), kSkipFolders.end(), name) != kSkipFolders.end();
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The session files under `folder`: a stack walk that follows links but
// enters each folder once (by device and inode), stopping at the 2000th file.
std::vector<fs::path> session_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::vector<fs::path> stack{folder};
  util::VisitedDirs seen;
  while (!stack.empty() && files.size() < kMaxWalkedFiles) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    if (!seen.first_visit(current)) continue;
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator() && files.size() < kMaxWalkedFiles; it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        if (!skipped(it->path().filename().string())) stack.push_back(it->path());
      } else {
        files.push_back(it->path());
      }
    }
  }
  std::erase_if(files, [](const fs::path& f) { return f.extension() != ".jsonl"; });
  return files;
}

bool is_conversation_record(std::string_view line) {
  auto parsed = util::parse_json(line);
  if (!parsed || !parsed->is_object()) return false;
  const nlohmann::json& record = *parsed;
  const nlohmann::json* part = &record;
  if (auto m = record.find("message"); m != record.end()) part = &*m;
  const std::string* role = nullptr;
  auto string_of = [](const nlohmann::json& v, const char* name) -> const std::string* {
    if (!v.is_object()) return nullptr;
    auto it = v.find(name);
    return it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  role = string_of(record, "role");
  if (!role) role = string_of(*part, "role");
  if (!role) role = string_of(record, "type");
  if (!role || (*role != "user" && *role != "human" && *role != "assistant")) return false;
  if (part->is_object()) {
    if (auto content = part->find("content"); content != part->end() && content->is_array()) {
      for (const auto& item : *content) {
        const std::string* type = string_of(item, "type");
        if (type && (*type == "tool_result" || *type == "tool_use")) return false;
      }
    }
  }
  return true;
}

}  // namespace

std::uint64_t sampled_message_records(const fs::path& folder) {
  auto files = session_files(folder);
  std::vector<std::pair<std::optional<fs::file_time_type>, fs::path>> dated;
  for (auto& f : files) {
    std::error_code ec;
    auto t = fs::last_write_time(f, ec);
    dated.emplace_back(ec ? std::nullopt : std::optional(t), std::move(f));
  }
  // Newest first; files without a readable time last.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    return a.first.has_value() && *a.first > *b.first;
  });
  std::uint64_t records = 0;
  for (std::size_t i = 0; i < dated.size() && i < kSampledFiles; ++i) {
    auto text = util::read_file(dated[i].second);
    if (!text || !util::is_valid_utf8(*text)) continue;
    std::string_view rest = *text;
    for (std::size_t n = 0; n < kSampledLines && !rest.empty(); ++n) {
      std::string_view line = util::trim(util::next_line(rest));
      if (!line.empty() && is_conversation_record(line)) ++records;
    }
  }
  return records;
}

std::vector<DetectRow> detect(const fs::path& home) {
  std::vector<DetectRow> rows;
  for (const auto& host : kHosts) {
    DetectRow row;
    row.key = host.key;
    row.display = host.name;
    const fs::path folder = home / host.home;
    row.installed = is_folder(folder);
    if (row.installed) row.path = folder.string();
    row.known = true;
    rows.push_back(std::move(row));
  }

  std::vector<fs::path> candidates;
  std::error_code ec;
  fs::directory_iterator it(home, ec);
  if (ec) return rows;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !name.starts_with('.') || skipped(name)) continue;
    if (std::any_of(kHosts.begin(), kHosts.end(),
                    [&](const TableHost& h) { return h.home == name; }))
      continue;
    if (is_folder(it->path())) candidates.push_back(it->path());
  }
  std::sort(candidates.begin(), candidates.end());
  for (const auto& folder : candidates) {
    if (session_files(folder).empty()) continue;
    DetectRow row;
    row.key = row.display = folder.filename().string();
    row.path = folder.string();
    row.installed = true;
    row.known = false;
    row.message_records = sampled_message_records(folder);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orv::agents
