// The folder-to-project lookup over the gateway console's `projects` table.
// The console owns that database; it is opened read-only, for one read, and
// closed again, so a console writing at the same time is never disturbed.
#include "project_map/project_map.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "db/sqlite.h"
#include "db/uri.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::project_map {
namespace {
namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 500;

// The first statement that prepares is used: older gateway databases have
// no `archived_at`, and then archived projects count too.
constexpr const char* kQueries[] = {
    "SELECT id, name, root_path FROM projects WHERE id != 'proj_default' AND root_path IS NOT NULL "
    "AND archived_at IS NULL",
    "SELECT id, name, root_path FROM projects WHERE id != 'proj_default' AND root_path IS NOT NULL",
};

struct Finalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, Finalize>;

// A TEXT value that is valid UTF-8; nothing for any other value.
std::optional<std::string> text_value(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  std::string text(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(st, col)) : 0);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<GatewayProject> read_row(sqlite3_stmt* st) {
  GatewayProject p;
  auto id = text_value(st, 0);
  auto root = text_value(st, 2);
  if (!id || !root) return std::nullopt;
  p.id = std::move(*id);
  p.root_path = std::move(*root);
  if (sqlite3_column_type(st, 1) != SQLITE_NULL) {
    p.name = text_value(st, 1);
    if (!p.name) return std::nullopt;
  }
  return p;
}

std::string_view cut_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// `path` is `root` itself or lies under it.
bool within(std::string_view path, std::string_view root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

bool is_folder(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(fs::path(std::string(path)), ec);
}

}  // namespace

std::vector<GatewayProject> read_gateway_projects(const fs::path& base) {
  const fs::path file = base / "MCP-servers" / "orv-console" / "gateway.db";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};

  auto conn = db::Connection::open(db::read_only_uri(file.native()), db::kReadOnly | db::kUri);
  if (!conn) return {};
  sqlite3_busy_timeout(conn->raw(), kBusyTimeoutMs);

  RawStatement st;
  for (const char* sql : kQueries) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn->raw(), sql, -1, &raw, nullptr) == SQLITE_OK && raw != nullptr) {
      st.reset(raw);
      break;
    }
    sqlite3_finalize(raw);
  }
  if (!st) return {};

  std::vector<GatewayProject> out;
  while (sqlite3_step(st.get()) == SQLITE_ROW) {
    if (auto p = read_row(st.get())) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<GatewayProject> match_project(const std::vector<GatewayProject>& projects,
                                            const fs::path& base, std::string_view folder) {
  folder = cut_trailing_slashes(folder);
  if (folder.empty()) return std::nullopt;
  const std::string base_text = util::path_text(base);
  const std::string_view base_root = cut_trailing_slashes(base_text);

  const GatewayProject* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& p : projects) {
    const std::string_view root = cut_trailing_slashes(p.root_path);
    if (root.empty()) continue;
    // A root that is the system's own folder, or holds it, would claim
    // everything under the install; it never matches.
    if (within(base_root, root)) continue;
    if (!within(folder, root) || !is_folder(root)) continue;
    if (best == nullptr || root.size() >= best_length) {
      best = &p;
      best_length = root.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::vector<GatewayProject> ProjectCache::projects(const fs::path& base) {
  if (!poisoned_.load()) {
    try {
      std::lock_guard lock(mu_);
      if (slot_ && now_() - slot_->read_at < kLifetime) return slot_->projects;
    } catch (...) {
      poisoned_.store(true);
    }
  }
  std::vector<GatewayProject> fresh = read_gateway_projects(base);
  if (!poisoned_.load()) {
    try {
      std::lock_guard lock(mu_);
      slot_ = Slot{fresh, now_()};
    } catch (...) {
      poisoned_.store(true);
    }
  }
  return fresh;
}

ProjectCache& ProjectCache::process() {
  static ProjectCache cache;
  return cache;
}

std::optional<GatewayProject> project_id_for_path(ProjectCache& cache, const fs::path& base,
                                                  std::string_view folder) {
  if (env::get("ORV_IDE_PROJECT_MAP") == "0") return std::nullopt;
  return match_project(cache.projects(base), base, folder);
}

std::optional<GatewayProject> project_id_for_path(const fs::path& base, std::string_view folder) {
  return project_id_for_path(ProjectCache::process(), base, folder);
}

}  // namespace orv::project_map
