// Server administration verbs over the stored state of a registered server.
#include "cli/servers/admin.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <istream>
#include <string>
#include <system_error>
#include <utility>

#include "credential_crypto/credential_crypto.h"
#include "daemon_link/line_protocol.h"
#include "daemon_link/socket_client.h"
#include "db/core_path.h"
#include "db/database.h"
#include "db/server_admin.h"
#include "db/server_side.h"
#include "db/servers.h"
#include "db/sqlite_names.h"
#include "util/json_instances.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace orv::cli {

// Asks the daemon to evict a server, as a best effort: a request that cannot be encoded or an
// exchange that fails is dropped silently. The caller's database change therefore stands whether
// or not a daemon answers.
void notify_daemon_evict_server(const std::filesystem::path& socket_path, std::string_view server) {
  const nlohmann::json request{{"cmd", "evict"}, {"payload", {{"server", std::string(server)}}}};
  auto line = daemon_link::encode_reply(request);
  if (!line) return;
  auto reply = daemon_link::sock_client::exchange(socket_path, *line,
                                             daemon_link::sock_client::default_limits("evict"));
  // The reply is read to complete the exchange, but its content changes nothing for the caller.
  if (reply) (void)daemon_link::sock_client::read_reply(*reply);
}

}  // namespace orv::cli

namespace orv::cli::servers {
namespace {

namespace fs = std::filesystem;

// The server's id, or the not-found error; a failing lookup as it came.
Result<std::int64_t> server_id(db::Database& db, std::string_view name) {
  // The lookup has two ways to come back without a server: an error from the database, passed on
  // unchanged, and an empty row, which becomes the not-found error. The verbs below call this
  // first so that they do not work on an unknown name.
  auto row = db.get_server(name);
  if (!row) return fail(row.error());
  if (!*row) return fail(server_not_found(name));
  return (*row)->id;
}

// The comma-separated pieces, each trimmed; empty pieces stay.
std::vector<std::string> comma_pieces(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto comma = text.find(',');
    // With no comma left, `comma` is npos and `substr` takes the whole remainder, so the last
    // piece is added before the return. "a, b," gives "a", "b" and "", and an empty text gives one
    // empty piece.
    out.emplace_back(util::trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// The match is exact and case-sensitive; a status outside these four gets the question mark, so a
// row with an unfamiliar status can still be printed.
std::string_view progress_icon(std::string_view status) {
  if (status == "running") return "\U0001F504";
  if (status == "completed") return "\u2705";
  if (status == "failed") return "\U0001F4A5";
  if (status == "cancelled") return "\u274C";
  return "\u2753";
}

std::string_view decision_icon(std::string_view decision) {
  if (decision == "pending") return "\u23F3";
  if (decision == "approved") return "\u2705";
  if (decision == "denied") return "\u274C";
  return "\u2753";
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because `std::toupper` is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// `switch_off_mac_only_servers` passes the whole array to the database but names entries 0 and 1
// in its message, so a longer list needs a change there too.
constexpr std::array<std::string_view, 2> kMacOnlyServers{"orv-mac-control", "imessage"};

}  // namespace

Error server_not_found(std::string_view name) {
  return Error(fmt::format("Server '{}' not found", name));
}

// Prints each root as its name and its URI. The heading comes after both lookups have succeeded,
// so a failure returns an error with no partial report.
Status show_roots(db::Database& db, std::string_view name, const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  auto roots = db.list_server_roots(*id);
  if (!roots) return fail(roots.error());
  out(fmt::format("\U0001F5C2\uFE0F  Allowed directories for '{}':", name));
  if (roots->empty()) out("   (No directories configured)");
  for (const auto& root : *roots)
    out(fmt::format("   \U0001F4C1 {} -> {}", root.name.value_or(""), root.uri));
  return {};
}

// Runs up to three steps in a fixed order: clear, add, remove. With `clear` and `add` together the
// new paths replace the old list, and a path given to both `add` and `remove` ends up removed.
// Each step is stored before the next begins, so an error in a later step does not undo an earlier
// one.
Status update_roots(db::Database& db, std::string_view name, const std::vector<std::string>& add,
                    const std::vector<std::string>& remove, bool clear, const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  if (clear) {
    if (auto s = db::clear_server_roots(db, *id); !s) return s;
    out(fmt::format("\u2705 Cleared all directories for '{}'", name));
  }
  if (!add.empty()) {
    // All paths are checked before the list is read or changed, so one missing path rejects the
    // whole addition.
    for (const std::string& path : add) {
      std::error_code ec;
      // `symlink_status` looks at the entry itself and not at what a link points to. A dangling
      // link therefore passes here and is rejected by `fs::canonical` below, with the system's own
      // message.
      if (!fs::exists(fs::symlink_status(path, ec)))
        return fail(fmt::format("Directory does not exist: {}", path));
    }
    auto roots = db.list_server_roots(*id);
    if (!roots) return fail(roots.error());
    for (const std::string& path : add) {
      std::error_code ec;
      const fs::path canonical = fs::canonical(path, ec);
      if (ec) return fail(Error(ec.message()).context(fmt::format("canonicalize {}", path)));
      roots->push_back({"file://" + canonical.string(), path});
    }
    // The list holds the existing roots as well as the new ones, because the call replaces what is
    // stored; passing just the additions would lose the rest.
    if (auto s = db::replace_server_roots(db, *id, *roots); !s) return s;
    out(fmt::format("\u2705 Added {} directories", add.size()));
  }
  if (!remove.empty()) {
    auto roots = db.list_server_roots(*id);
    if (!roots) return fail(roots.error());
    // Matching is by the name as it was typed when added, not by the resolved path, so a root
    // added as "./docs" is not found by its absolute path. Roots without a name stay.
    std::erase_if(*roots, [&](const db::ServerRootRow& root) {
      return root.name && std::find(remove.begin(), remove.end(), *root.name) != remove.end();
    });
    if (auto s = db::replace_server_roots(db, *id, *roots); !s) return s;
    out(fmt::format("\u2705 Removed {} directories", remove.size()));
  }
  return {};
}

Status clear_roots(db::Database& db, std::string_view name, const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  if (auto s = db::clear_server_roots(db, *id); !s) return s;
  out(fmt::format("\u2705 Cleared all directories for '{}'", name));
  return {};
}

Status show_progress(db::Database& db, std::string_view name, bool all,
                     const std::optional<std::string>& operation, const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  auto rows = db.list_server_progress(*id);
  if (!rows) return fail(rows.error());
  out(fmt::format("\U0001F4CA Operation progress for '{}':", name));
  if (rows->empty()) {
    out("   (No operations recorded)");
    return {};
  }
  for (const auto& row : *rows) {
    // Both filters must pass. Asking for one operation without `all` shows it just while it is
    // running; once it has completed, the heading stands alone.
    if (!all && row.status != "running") continue;
    if (operation && row.operation_id != *operation) continue;
    // Progress is held as a fraction and scaled for display, so 0.425 is shown as 42.5%.
    out(fmt::format("   {} {} ({}): {:.1f}%", progress_icon(row.status), row.operation_id,
                    row.operation_type, row.progress * 100.0));
    if (row.message && !row.message->empty()) out(fmt::format("      {}", *row.message));
  }
  return {};
}

Status cancel_operation(db::Database& db, std::string_view name, std::string_view operation,
                        const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  auto rows = db.list_server_progress(*id);
  if (!rows) return fail(rows.error());
  // The id is searched among this server's own rows before anything is changed, so an operation of
  // another server is reported as not found here.
  const bool known = std::any_of(rows->begin(), rows->end(),
                                 [&](const auto& row) { return row.operation_id == operation; });
  if (!known)
    return fail(fmt::format("Operation '{}' not found for server '{}'", operation, name));
  if (auto n = db::cancel_server_operation(db, *id, operation); !n) return fail(n.error());
  out(fmt::format("\u2705 Cancelled operation: {}", operation));
  return {};
}

Status clear_progress(db::Database& db, std::string_view name, const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  auto cleared = db::clear_finished_progress(db, *id);
  if (!cleared) return fail(cleared.error());
  if (*cleared > 0)
    out(fmt::format("\U0001F9F9 Cleared {} finished operation(s) for '{}'.", *cleared, name));
  else
    out(fmt::format("Nothing to clear for '{}' \u2014 no finished operations recorded.", name));
  // The rows are read again after the clearing, so the hint counts what is running now and appears
  // just when there is something to cancel.
  auto rows = db.list_server_progress(*id);
  if (!rows) return fail(rows.error());
  const auto running = std::count_if(rows->begin(), rows->end(),
                                     [](const auto& row) { return row.status == "running"; });
  if (running > 0)
    out(fmt::format("   {} still running \u2014 `orv-core cancel {} <operation-id>` to stop one.",
                    running, name));
  return {};
}

Status show_approvals(db::Database& db, std::string_view name, bool pending, std::size_t limit,
                      const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  auto rows = db.list_server_approvals(*id);
  if (!rows) return fail(rows.error());
  out(fmt::format("\U0001F510 Approval history for '{}':", name));
  if (rows->empty()) {
    out("   (No approvals recorded)");
    return {};
  }
  std::size_t shown = 0;
  for (const auto& row : *rows) {
    // The filter comes before the limit and the counter, so skipped rows use up neither. With
    // `pending`, a limit of 2 and the decisions approved, pending, pending, pending, the second
    // and third rows are shown as 1 and 2. A limit of 0 shows none.
    if (pending && row.user_decision != "pending") continue;
    if (shown == limit) break;
    ++shown;
    out(fmt::format("   {} {}. {} - {}", decision_icon(row.user_decision), shown, row.operation_type,
                    row.user_decision));
    if (!row.operation_details.empty()) out(fmt::format("      Details: {}", row.operation_details));
    if (row.user_comment) out(fmt::format("      Comment: {}", *row.user_comment));
  }
  return {};
}

Status set_auto_approve(db::Database& db, std::string_view name, std::string_view operations,
                        bool enable, const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  // The pieces are stored one after another. If one fails, the loop stops there, and those before
  // it are already stored and reported.
  for (const std::string& piece : comma_pieces(operations)) {
    if (auto s = db::set_auto_approval(db, *id, piece, enable ? "auto" : "manual", enable); !s) return s;
    out(fmt::format("\u2705 Auto-approval {} for '{}' operation: {}", enable ? "enabled" : "disabled",
                    piece, name));
  }
  return {};
}

Status set_approval_policy(db::Database& db, std::string_view name, std::string_view policy,
                           const std::optional<std::string>& operations, const LineSink& out) {
  auto id = server_id(db, name);
  if (!id) return fail(id.error());
  // The policy is checked before the first write, so an unknown word changes nothing. The
  // comparison is exact: "Strict" is refused.
  if (policy != "strict" && policy != "relaxed" && policy != "auto")
    return fail("Invalid policy. Must be one of: strict, relaxed, auto");
  // Without a list of operations the policy is stored under the single type "default".
  const std::vector<std::string> types =
      operations ? comma_pieces(*operations) : std::vector<std::string>{"default"};
  for (const std::string& type : types) {
    if (auto s = db::set_auto_approval(db, *id, type, policy, true); !s) return s;
    out(fmt::format("\u2705 Set {} policy for '{}' operation: {}", policy, type, name));
  }
  return {};
}

Status enable_server(db::Database& db, std::string_view name, const LineSink& out) {
  // The id itself is not needed; the lookup is there so that an unknown name gives the not-found
  // error before the flag is written.
  if (auto id = server_id(db, name); !id) return fail(id.error());
  if (auto s = db.set_server_active(name, true); !s) return s;
  out(fmt::format("\u2705 Server '{}' enabled successfully", name));
  return {};
}

Status disable_server(db::Database& db, std::string_view name, const LineSink& out,
                      const EvictServer& evict) {
  if (auto id = server_id(db, name); !id) return fail(id.error());
  if (auto s = db.set_server_active(name, false); !s) return s;
  // Eviction follows the stored change: if the write fails, the function has already returned and
  // the daemon is not asked to drop a server that is still enabled.
  evict(name);
  out(fmt::format("\u2705 Server '{}' disabled successfully", name));
  return {};
}

Status remove_server(db::Database& db, std::string_view name, const LineSink& out,
                     const EvictServer& evict) {
  // No lookup comes first; the removal itself tells a missing server apart by its error code. Any
  // other failure is printed with its full chain and returned unchanged.
  if (auto removed = db.remove_server(name); !removed) {
    if (removed.error().code() == db::kNoRowsCode) {
      out(fmt::format("\u274C Server not found: {}", name));
      return fail(fmt::format("Server '{}' does not exist", name));
    }
    out(fmt::format("\u274C Failed to remove server: {}", removed.error().chain()));
    return removed;
  }
  out(fmt::format("\u2705 Removed server: {}", name));
  evict(name);
  // The check for leftovers is advisory. The server is already removed, so a failed check or
  // remaining data gives a warning and the verb still succeeds.
  auto clean = db.removal_leftovers(name);
  if (!clean)
    out(fmt::format("\u26A0\uFE0F  Warning: Could not verify complete removal: {}", clean.error().chain()));
  else if (*clean)
    out("\u2705 Verification: Server and all related data completely removed");
  else
    out("\u26A0\uFE0F  Warning: Some related data may still exist");
  return {};
}

Status remove_all_servers(db::Database& db, std::istream& answers, const LineSink& out,
                          const EvictServer& evict) {
  auto servers = db.list_servers();
  if (!servers) return fail(servers.error());
  const std::size_t n = servers->size();
  if (n == 0) {
    out("No servers to remove");
    return {};
  }
  out(fmt::format("\u26A0\uFE0F  This will remove ALL {} servers. Continue? (y/N)", n));
  std::string answer;
  // End of input without an answer leaves `answer` empty, which counts as a refusal below; just a
  // broken stream is an error.
  if (!std::getline(answers, answer) && answers.bad()) return fail("read the answer from standard input");
  // Only a single letter confirms, in either case and with white space around it: " y " is
  // accepted, while "yes" becomes "YES" and cancels.
  if (upper_ascii(util::trim(answer)) != "Y") {
    out("Operation cancelled");
    return {};
  }
  out(fmt::format("\U0001F5D1\uFE0F  Removing {} servers...", n));
  std::size_t failed = 0;
  // The loop walks the list read before the question, so removals do not disturb it. One failure
  // does not stop the rest, and a server that could not be removed is not evicted.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = (*servers)[i].name;
    if (auto removed = db.remove_server(name); !removed) {
      ++failed;
      out(fmt::format("  \u274C Failed to remove {}: {}", name, removed.error().chain()));
      continue;
    }
    // The number is the position in the list, not the count of successes: if the first of three
    // fails, the next line reads 2/3.
    out(fmt::format("  \u2705 Removed: {} ({}/{})", name, i + 1, n));
    evict(name);
  }
  if (failed > 0) {
    out(fmt::format("\u274C {} of {} servers could not be removed", failed, n));
    return fail(fmt::format("{} of {} servers could not be removed", failed, n));
  }
  out("\u2705 All servers removed successfully");
  return {};
}

// A startup value under a name that mentions a secret word anywhere
// ("SLACKTOKEN", "dbPassword") is sealed: sealing one too many costs
// nothing, storing a token in the clear does.
bool is_secret_startup_key(std::string_view key) { return util::mentions_secret_word(key); }

// Turns key=value words into the stored startup configuration, sealing the values whose keys look
// secret. The write comes after all values are ready, so a failed encryption returns with the
// stored configuration unchanged.
Status config_startup(db::Database& db, const project::Root& root, std::string_view name,
                      const std::vector<std::string>& startup_args, const LineSink& out) {
  auto row = db.get_server(name);
  if (!row) return fail(row.error());
  if (!*row) {
    out(fmt::format("\u274C Server not found: {}", name));
    return fail(fmt::format("Server not found: {}", name));
  }
  // Sorted keys: the report lists them in ascending order, and a repeated key
  // keeps its last value.
  nlohmann::json pairs = nlohmann::json::object();
  for (const std::string& arg : startup_args) {
    // The split is at the first "=", so a value may contain more of them: "url=a=b" gives the key
    // "url" and the value "a=b". A word without "=" is reported and skipped while the others still
    // count.
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      out(fmt::format("\u26A0\uFE0F  Invalid format: '{}' (expected key=value)", arg));
      continue;
    }
    pairs[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  // With no usable pair the stored configuration is left alone, and the verb reports the problem
  // in its text but returns success.
  if (pairs.empty()) {
    out("\u274C No valid startup configuration provided");
    out("\U0001F4A1 Use format: --set key=value");
    return {};
  }
  out(fmt::format("\U0001F527 Configuring startup arguments for server: {}", name));
  nlohmann::json stored = nlohmann::json::object();
  for (const auto& [key, value] : pairs.items()) {
    const bool secret = is_secret_startup_key(key);
    // The value is masked by the same test that decides on sealing, so a value that will be
    // encrypted is not printed in the clear.
    out(fmt::format("  --{}: {}", key, secret ? std::string("***") : value.get<std::string>()));
    if (!secret) {
      stored[key] = value;
      continue;
    }
    auto sealed = credential_crypto::encrypt_credential(root, value.get<std::string>());
    if (!sealed) return fail(sealed.error());
    stored[key] = *sealed;
  }
  if (auto s = db.set_server_startup_config(name, stored); !s) return s;
  out(fmt::format("\u2705 Startup configuration updated for: {}", name));
  out(fmt::format("\U0001F4A1 Reconnect the server to apply changes: orv-core reconnect {}", name));
  return {};
}

// Returns how many servers were switched off. Zero also covers a Mac, a project without a core
// database and one that cannot be opened, so a caller cannot tell these apart from having nothing
// to do.
std::int64_t switch_off_mac_only_servers(const fs::path& root, const LineSink& err) {
#if defined(__APPLE__)
  (void)root;
  (void)err;
  return 0;
#else
  // The switch never makes a core file where the project has none.
  const fs::path path = db::core_db_path(root);
  std::error_code ec;
  if (!fs::exists(path, ec)) return 0;
  auto core = db::Database::open_existing(path.string());
  if (!core) return 0;
  // A NULL flag counts as on, as the listings and the pool read it.
  const std::int64_t total = db::switch_off_servers(**core, kMacOnlyServers);
  // The message appears just when something changed, so a run that finds nothing to switch off
  // stays silent.
  if (total > 0)
    err(fmt::format("[platform] switched off {} Mac-only server(s) (this isn't a Mac): {}, {}", total,
                    kMacOnlyServers[0], kMacOnlyServers[1]));
  return total;
#endif
}

}  // namespace orv::cli::servers
