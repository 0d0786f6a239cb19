// The local collection of the ground-truth snapshot: what `context-truth`
// builds in its own process when the daemon gives nothing. It opens the
// project's two databases read-only (creating neither), asks whether the
// daemon listens, and hands all of it to a snapshot builder.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace orv::db {
class Database;
}

namespace orv::cli::context {

// Where the snapshot is asked for; passed through to the builder as given.
struct TruthRequest {
  std::optional<std::string> cwd;
  std::optional<std::string> project;
  std::optional<std::string> project_root;
  std::optional<std::string> project_name;
};

// Builds the snapshot {"block": text, "facts": ...} from the project root,
// a read-only connection to memory.db and to orv-core.db (null when the file
// is missing or would not open), whether the daemon's socket answers, and
// the request. The connections live for the call only.
using SnapshotBuilder = std::function<nlohmann::json(
    const std::filesystem::path& project_root, db::Database* memory, db::Database* core,
    bool daemon_alive, const TruthRequest& request)>;

// Collects the inputs under `project_root` and returns what `build_snapshot`
// makes of them. Never fails: a database that cannot be opened is left out.
nlohmann::json context_truth(const std::filesystem::path& project_root, const TruthRequest& request,
                             const SnapshotBuilder& build_snapshot);

}  // namespace orv::cli::context
