// Which of the gateway console's projects a folder belongs to, read from the
// console's own database (<base>/MCP-servers/orv-console/gateway.db, table
// `projects`) on a read-only connection of its own.
//
// The project list is cached for 30 seconds in a process-wide cache, one
// slot per base folder. Thread-safe; the database is read without holding
// the cache's lock. `ORV_IDE_PROJECT_MAP=0` turns the lookup off.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::project_map {

// One live project of the gateway console, its texts as stored.
struct GatewayProject {
  std::string id;
  std::optional<std::string> name;
  std::string root_path;

  friend bool operator==(const GatewayProject&, const GatewayProject&) = default;
};

// The projects of the gateway database under `base` (never "proj_default",
// never archived when the table knows archiving), in the query's order.
// Empty when the file is missing, cannot be opened or has no usable table;
// unreadable rows are skipped.
std::vector<GatewayProject> read_gateway_projects(const std::filesystem::path& base);

// The project whose root encloses `folder` (or is it): the longest such root
// wins, the later one on a tie. Roots that are or enclose `base`, and roots
// that are not folders on disk, never match. Paths compare byte for byte,
// after trailing "/" are cut; only "/" separates.
std::optional<GatewayProject> match_project(const std::vector<GatewayProject>& projects,
                                            const std::filesystem::path& base,
                                            std::string_view folder);

// A project list per base folder, each read at most `kLifetime` ago. A lock
// left unusable by a failure while it was held turns the cache off for good:
// every call then reads afresh.
class ProjectCache {
 public:
  static constexpr std::chrono::seconds kLifetime{30};
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ProjectCache(Clock now = [] { return std::chrono::steady_clock::now(); })
      : now_(std::move(now)) {}
  ProjectCache(const ProjectCache&) = delete;
  ProjectCache& operator=(const ProjectCache&) = delete;

  // The list cached for `base` while it is fresh, else
  // read_gateway_projects(base), which then replaces that slot (an empty list
  // too). Stale slots of other folders are dropped then.
  std::vector<GatewayProject> projects(const std::filesystem::path& base);

  // The one slot of the process.
  static ProjectCache& process();

 private:
  struct Slot {
    std::vector<GatewayProject> projects;
    std::chrono::steady_clock::time_point read_at;
  };

  Clock now_;
  std::mutex mu_;
  std::map<std::filesystem::path, Slot> slots_;  // by base folder; guarded by mu_
  // Set when a failure struck while the lock was held; never cleared.
  std::atomic<bool> poisoned_{false};
};

// The project that `folder` belongs to, through the process-wide cache;
// nothing at once when ORV_IDE_PROJECT_MAP is exactly "0".
std::optional<GatewayProject> project_id_for_path(const std::filesystem::path& base,
                                                  std::string_view folder);
// The same through the given cache.
std::optional<GatewayProject> project_id_for_path(ProjectCache& cache,
                                                  const std::filesystem::path& base,
                                                  std::string_view folder);

}  // namespace orv::project_map
