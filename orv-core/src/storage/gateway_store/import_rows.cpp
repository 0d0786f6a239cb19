// Reading and deleting the rows of imported conversations in gateway.db.
#include "gateway_store/import_rows.h"

#include <fmt/format.h>

#include <system_error>

#include "sqlite/like.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::gateway_store {
namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

// The error_code overload doesn't throw: a path that can't be examined counts as not existing.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Sets the busy timeout before handing the connection out, so the callers' first statement already
// waits for a lock.
Result<sqlite::Connection> open_existing(const fs::path& gateway_db, int flags) {
  // Never kCreate: a file removed since the caller looked fails to open
  // instead of becoming a fresh empty database.
  auto conn = sqlite::Connection::open(gateway_db.string(), flags);
  if (!conn) return fail(conn.error().context("open gateway.db at " + util::path_text(gateway_db)));
  conn->set_busy_timeout(kBusyTimeoutMs);
  return conn;
}

}  // namespace

fs::path project_gateway_db(const fs::path& project) {
  return project / "MCP-servers" / "orv-console" / "gateway.db";
}

// The colon after the source is part of the match: "import:claude:%" takes "import:claude:a" but
// not "import:claudeX:a".
std::string import_conversation_pattern(std::string_view source) {
  return fmt::format("import:{}:%", sqlite::like_escaped(source));
}

// Both deletes use one pattern inside one transaction, so no message is left behind without its
// conversation.
Result<std::size_t> delete_import_conversations(const fs::path& gateway_db, std::string_view source) {
  if (!file_exists(gateway_db)) return std::size_t{0};
  auto conn = open_existing(gateway_db, sqlite::kReadWrite);
  if (!conn) return fail(std::move(conn.error()));
  const std::string pattern = import_conversation_pattern(source);

  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // between the two deletes.
  if (auto begun = conn->execute_batch("BEGIN IMMEDIATE"); !begun)
    return fail(begun.error().context("begin gateway.db delete transaction"));
  // Messages first: they name their conversation.
  auto deleted = [&]() -> Result<std::int64_t> {
    auto messages =
        conn->execute("DELETE FROM gateway_messages WHERE conversation_id LIKE ?1 ESCAPE '\\'", pattern);
    if (!messages) return fail(std::move(messages.error()));
    auto conversations =
        conn->execute("DELETE FROM gateway_conversations WHERE id LIKE ?1 ESCAPE '\\'", pattern);
    if (!conversations) return fail(std::move(conversations.error()));
    if (auto committed = conn->execute_batch("COMMIT"); !committed) return fail(std::move(committed.error()));
    // Counts conversations; the number of deleted messages is not reported.
    return *conversations;
  }();
  if (!deleted) {
    // Some SQLite errors end the transaction by themselves, and a ROLLBACK without one would fail.
    if (conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
    return fail(deleted.error().context(fmt::format("delete the '{}' imports from gateway.db", source)));
  }
  return static_cast<std::size_t>(*deleted);
}

// To read in batches, pass the last id received as the next after_id; an empty result means
// nothing is left.
Result<std::vector<ImportMessageRow>> import_messages_after(const fs::path& gateway_db, std::string_view source,
                                                            std::int64_t after_id, std::size_t limit) {
  if (!file_exists(gateway_db)) return fail("gateway.db not found at " + util::path_text(gateway_db));
  auto conn = open_existing(gateway_db, sqlite::kReadOnly);
  if (!conn) return fail(std::move(conn.error()));
  auto st = conn->prepare(
      "SELECT id, conversation_id, role, content, created_at FROM gateway_messages "
      "WHERE conversation_id LIKE ?1 ESCAPE '\\' AND id > ?2 ORDER BY id LIMIT ?3");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(import_conversation_pattern(source), after_id, static_cast<std::int64_t>(limit)); !b)
    return fail(std::move(b.error()));
  std::vector<ImportMessageRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    // A NULL created_at is read as an empty string.
    rows.push_back({st->column_int(0), st->column_text(1), st->column_text(2), st->column_text(3),
                    st->column_optional_text(4).value_or("")});
  }
  return rows;
}

}  // namespace orv::gateway_store
