// Writes into the console's gateway.db. Statements name their columns, so the
// console's own further columns keep their defaults.
#include "capture_ide/gateway_tables.h"

#include <sys/stat.h>

#include "project_map/project_map.h"
#include "util/text.h"

namespace orv::capture_ide {
namespace fs = std::filesystem;

namespace {
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

std::string gateway_missing_text(const fs::path& path) {
  return "gateway.db not found at " + util::path_text(path) +
         " — start the gateway once so its schema exists";
}

Result<GatewayDb> GatewayDb::open(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(gateway_missing_text(path));
  // Without kCreate: a file removed since the check is an open failure,
  // never a fresh empty database.
  auto conn = sqlite::Connection::open(path.string(), sqlite::kReadWrite);
  if (!conn) return fail(conn.error().context("open gateway.db rw at " + util::path_text(path)));
  conn->set_busy_timeout(kBusyTimeoutMs);
  return GatewayDb(*std::move(conn));
}

Status GatewayDb::transaction(const std::function<Status()>& body) {
  if (auto begun = conn_.execute_batch("BEGIN IMMEDIATE"); !begun) return begun;
  Status result = body();
  if (result) result = conn_.execute_batch("COMMIT");
  if (!result && conn_.in_transaction()) (void)conn_.execute_batch("ROLLBACK");
  return result;
}

Status GatewayDb::upsert_conversation(const GatewayConversation& c) {
  // Refresh first, insert when nothing was there: needs no unique index on
  // the console's id column, which this layer cannot add.
  auto refreshed = conn_.execute(
      "UPDATE gateway_conversations SET updated_at = CURRENT_TIMESTAMP, "
      "project_id = COALESCE(project_id, ?2) WHERE id = ?1",
      c.id, c.project_id);
  if (!refreshed) return fail(refreshed.error());
  if (*refreshed > 0) return {};
  auto inserted = conn_.execute(
      "INSERT INTO gateway_conversations (id, title, source, project_id, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
      c.id, c.title, c.source, c.project_id);
  if (!inserted) return fail(inserted.error());
  return {};
}

Result<std::int64_t> GatewayDb::insert_message(const GatewayMessage& m) {
  auto changed = conn_.execute(
      "INSERT INTO gateway_messages (conversation_id, role, content, created_at) "
      "VALUES (?1, ?2, ?3, COALESCE(?4, CURRENT_TIMESTAMP))",
      m.conversation_id, m.role, m.content, m.created_at);
  if (!changed) return fail(changed.error());
  return conn_.last_insert_rowid();
}

std::optional<std::string> project_id_for_folder(const fs::path& memory_root,
                                                 std::string_view folder) {
  auto project = project_map::project_id_for_path(memory_root, folder);
  if (!project) return std::nullopt;
  return project->id;
}

}  // namespace orv::capture_ide
