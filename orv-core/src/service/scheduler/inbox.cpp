// In-app inbox rows; see inbox.h.
#include "scheduler/inbox.h"

#include "board/db_path.h"
#include "sqlite/sqlite.h"
#include "util/json_instances.h"

namespace orv::scheduler {

// Serialises the text to JSON and inserts it as a row through bound parameters, so quotes in it
// need no escaping.
Status insert_inbox_item(std::string_view principal, std::string_view text) {
  const std::string path = board::db_path().string();
  auto conn = sqlite::Connection::open(path, sqlite::kReadWrite | sqlite::kUri | sqlite::kNoMutex);
  if (!conn) return fail(conn.error().context("open board.db for inbox insert"));
  // Another connection may hold the write lock; SQLite waits up to 5000 ms before reporting busy.
  conn->set_busy_timeout(5000);
  const nlohmann::json payload = {{"message", std::string(text)}};
  // Invalid UTF-8 becomes U+FFFD; the default handler would throw past the Status return.
  const std::string payload_json =
      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto inserted = conn->execute(
      "INSERT INTO gateway_in_app_inbox (principal_id, kind, task_id, payload_json) "
      "VALUES (?1, ?2, NULL, ?3)",
      principal, std::string_view("commitment"), std::string_view(payload_json));
  if (!inserted) return fail(inserted.error().context("insert gateway_in_app_inbox"));
  return {};
}

}  // namespace orv::scheduler
