// Opening the inputs of the ground-truth snapshot without touching them.
#include "cli/context/ground_truth.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "channel/pipe_name.h"
#include "db/database.h"
#include "util/text.h"

namespace orv::cli::context {
namespace {

namespace fs = std::filesystem;

// A read-only connection to `root`/`name`, or null: a file whose metadata
// cannot be read is never opened (so never created), and a failed open is
// dropped.
db::DatabasePtr open_read_only(const fs::path& root, const char* name) {
  const fs::path path = root / name;
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec)) || ec) return nullptr;
  const std::string text = path.string();
  auto opened = db::open_immutable_connection(util::is_valid_utf8(text) ? text : std::string(name));
  return opened ? *std::move(opened) : nullptr;
}

}  // namespace

nlohmann::json context_truth(const fs::path& project_root, const TruthRequest& request,
                             const SnapshotBuilder& build_snapshot) {
  const db::DatabasePtr memory = open_read_only(project_root, "memory.db");
  const db::DatabasePtr core = open_read_only(project_root, "orv-core.db");
  const bool daemon_alive = channel::socket_alive(project_root / ".orv" / "daemon.sock");
  return build_snapshot(project_root, memory.get(), core.get(), daemon_alive, request);
}

}  // namespace orv::cli::context
