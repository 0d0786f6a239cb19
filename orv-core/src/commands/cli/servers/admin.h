// The administration verbs of a registered MCP server: its roots, progress
// records, approval history and policies, the active switch, startup
// settings and removal. None of them connects to the server; they change or
// show what orv-core.db holds of it. `remove` and `disable` also ask the
// project's daemon to drop its pooled connection to the server.
//
// Each verb writes its report a line at a time to the sink it is given (no
// line end in the text) and returns the command's error, if any. They run on
// the caller's thread over the shared Database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/root.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli {

// Sends {"cmd":"evict","payload":{"server":<server>}} to the daemon listening
// at `socket_path` and reads its reply. Whatever happens (no daemon, a
// refused connection, an error reply, an unreadable one) is dropped.
void notify_daemon_evict_server(const std::filesystem::path& socket_path, std::string_view server);

}  // namespace orv::cli

namespace orv::cli::servers {

using LineSink = std::function<void(std::string_view line)>;
// Called with a server's name once it has been switched off or removed.
using EvictServer = std::function<void(std::string_view server)>;

// "Server '{name}' not found".
Error server_not_found(std::string_view name);

Status show_roots(db::Database& db, std::string_view name, const LineSink& out);
// In this order: --clear, then the --add paths (every one must exist before
// any is added), then the --remove names (matched against the root names as
// typed).
Status update_roots(db::Database& db, std::string_view name, const std::vector<std::string>& add,
                    const std::vector<std::string>& remove, bool clear, const LineSink& out);
Status clear_roots(db::Database& db, std::string_view name, const LineSink& out);

Status show_progress(db::Database& db, std::string_view name, bool all,
                     const std::optional<std::string>& operation, const LineSink& out);
// Marks the named server's operation cancelled; nothing running is signalled.
Status cancel_operation(db::Database& db, std::string_view name, std::string_view operation,
                        const LineSink& out);
Status clear_progress(db::Database& db, std::string_view name, const LineSink& out);

Status show_approvals(db::Database& db, std::string_view name, bool pending, std::size_t limit,
                      const LineSink& out);
Status set_auto_approve(db::Database& db, std::string_view name, std::string_view operations,
                        bool enable, const LineSink& out);
Status set_approval_policy(db::Database& db, std::string_view name, std::string_view policy,
                           const std::optional<std::string>& operations, const LineSink& out);

// Both refuse a name that is not registered and change nothing then.
Status enable_server(db::Database& db, std::string_view name, const LineSink& out);
Status disable_server(db::Database& db, std::string_view name, const LineSink& out,
                      const EvictServer& evict);

Status remove_server(db::Database& db, std::string_view name, const LineSink& out,
                     const EvictServer& evict);
// Asks on `answers` before removing anything; only "y" (any case, blanks
// around it) goes on. Fails when any one removal failed.
Status remove_all_servers(db::Database& db, std::istream& answers, const LineSink& out,
                          const EvictServer& evict);

// Whether a startup setting's name marks its value as a secret: it is a
// secret name (util::is_secret_name).
bool is_secret_startup_key(std::string_view key);
// Stores the "key=value" pairs as the server's startup settings; secret
// values are stored sealed under the install key of `root` and shown as
// "***".
Status config_startup(db::Database& db, const project::Root& root, std::string_view name,
                      const std::vector<std::string>& startup_args, const LineSink& out);

// Switches off the servers that only run on macOS in <root>/orv-core.db, on
// a connection of its own, and reports how many were switched on `err`.
// Every failure is ignored; a missing file is left missing. The number of
// rows switched off.
std::int64_t switch_off_mac_only_servers(const std::filesystem::path& root, const LineSink& err);

}  // namespace orv::cli::servers
