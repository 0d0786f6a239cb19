// The folder-to-project lookup over the gateway console's `projects` table.
// The console owns that database; it is opened read-only, for one read, and
// closed again, so a console writing at the same time is never disturbed.
#include "project_map/project_map.h"

#include <atomic>
#include <system_error>

#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/path_under.h"
#include "util/text.h"

namespace orv::project_map {
namespace {
namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 500;

// The first statement that prepares is used: older gateway databases have
// no `archived_at`, and then archived projects count too.
constexpr std::string_view kQueries[] = {
    "SELECT id, name, root_path FROM projects WHERE id != 'proj_default' AND root_path IS NOT NULL "
    "AND archived_at IS NULL",
    "SELECT id, name, root_path FROM projects WHERE id != 'proj_default' AND root_path IS NOT NULL",
};

// A row whose id or root is not valid UTF-8 text, or whose name is neither
// that nor NULL, is left out.
std::optional<GatewayProject> read_row(const sqlite::Statement& st) {
  auto id = st.read_text(0);
  auto name = st.read_optional_text(1);
  auto root = st.read_text(2);
  if (!id || !name || !root) return std::nullopt;
  return GatewayProject{*std::move(id), *std::move(name), *std::move(root)};
}

std::string_view cut_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// `path` is `root` itself or lies under it.
bool within(std::string_view path, std::string_view root) {
  return util::path_under(fs::path(std::string(path)), fs::path(std::string(root)));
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

  auto conn = sqlite::Connection::open_read_only(file.native());
  if (!conn) return {};
  conn->set_busy_timeout(kBusyTimeoutMs);

  std::optional<sqlite::Statement> st;
  for (const std::string_view sql : kQueries) {
    if (auto prepared = conn->prepare(sql)) {
      st = *std::move(prepared);
      break;
    }
  }
  if (!st) return {};

  std::vector<GatewayProject> out;
  for (auto row = st->step(); row && *row; row = st->step()) {
    if (auto p = read_row(*st)) out.push_back(*std::move(p));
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
      const auto slot = slots_.find(base);
      if (slot != slots_.end() && now_() - slot->second.read_at < kLifetime)
        return slot->second.projects;
    } catch (...) {
      poisoned_.store(true);
    }
  }
  std::vector<GatewayProject> fresh = read_gateway_projects(base);
  if (!poisoned_.load()) {
    try {
      std::lock_guard lock(mu_);
      const auto at = now_();
      // A process asks about few folders; dropping the stale ones keeps the
      // cache from growing with every folder it was ever asked about.
      std::erase_if(slots_, [&](const auto& s) { return at - s.second.read_at >= kLifetime; });
      slots_.insert_or_assign(base, Slot{fresh, at});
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
