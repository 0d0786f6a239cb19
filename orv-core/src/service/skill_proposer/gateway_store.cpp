// Opening the gateway console's database for the proposer.
#include "skill_proposer/gateway_store.h"

namespace orv::skill_proposer {

namespace {
constexpr int kBusyTimeoutMs = 2000;
}

Result<sqlite::Connection> open_gateway_existing(const std::filesystem::path& path) {
  // The flags ask for read-write without create, so a missing file fails to open.
  auto conn = sqlite::Connection::open(path.string(), sqlite::kReadWrite);
  if (!conn) return fail(conn.error());
  // Set before the connection is handed out, so that the caller's first statement already waits on
  // a lock.
  conn->set_busy_timeout(kBusyTimeoutMs);
  return conn;
}

Result<sqlite::Connection> open_gateway_read_only(const std::filesystem::path& path) {
  return sqlite::Connection::open_read_only(path.string());
}

bool has_conversations_table(sqlite::Connection& gateway) {
  auto present = gateway.table_exists("gateway_conversations");
  // A failed lookup counts as no table.
  return present && *present;
}

}  // namespace orv::skill_proposer
