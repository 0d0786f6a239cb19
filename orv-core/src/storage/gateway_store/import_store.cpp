// Imported conversations into gateway.db: the schema check with its four
// refusals, then every row in one transaction.
#include "gateway_store/import_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <optional>

#include "sqlite/sqlite.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::gateway_store {
namespace fs = std::filesystem;

namespace {

// In milliseconds: how long a statement waits for another connection's lock before it fails.
constexpr int kBusyTimeoutMs = 5000;

// NULL for a blank text, the trimmed text otherwise.
std::optional<std::string> trimmed_or_null(std::string_view text) {
  const std::string_view t = util::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<bool> schema_object_exists(sqlite::Connection& conn, std::string_view type,
                                  std::string_view name) {
  return conn.query_exists("SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2", type,
                           name);
}

// Stops at the first thing missing and reports it. A query that fails is passed up as its own
// error, so it isn't mistaken for a missing table or column.
Status check_schema(sqlite::Connection& conn) {
  auto conversations = schema_object_exists(conn, "table", "gateway_conversations");
  if (!conversations) return fail(conversations.error());
  if (!*conversations)
    return fail(
        "gateway.db has no gateway_conversations table — start the gateway once so "
        "initGatewaySchema() runs, then re-import");

  // Columns the inserts below write to. Checked up front, their absence gives a message that says
  // what to do instead of a bare SQL error.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kColumns{{
      {"gateway_conversations", "source"},
      {"gateway_messages", "created_at"},
  }};
  for (const auto& [table, column] : kColumns) {
    auto present = conn.column_exists(table, column);
    if (!present) return fail(present.error());
    if (!*present)
      return fail(fmt::format(
          "gateway.db {}.{} column missing — the gateway hasn't run its migrations; start it "
          "once and re-import",
          table, column));
  }

  // Rows could be inserted without these and no statement would fail, so only this check keeps an
  // import from being stored but not searchable.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFts{{
      {"table", "gateway_messages_fts"},
      {"trigger", "gateway_messages_fts_ai"},
      {"trigger", "gateway_messages_fts_ad"},
  }};
  for (const auto& [type, name] : kFts) {
    auto present = schema_object_exists(conn, type, name);
    if (!present) return fail(present.error());
    if (!*present)
      return fail(fmt::format(
          "gateway.db is missing the FTS {} '{}' — imported conversations would be "
          "unsearchable. Start the gateway once so initGatewaySchema() creates the "
          "gateway_messages_fts index + triggers, then re-import",
          type, name));
  }
  return {};
}

// Replaces one conversation: deletes what is stored under its id, then inserts it anew. It opens
// no transaction of its own and relies on the caller's, without which a failure could leave the
// old copy deleted and the new one incomplete.
Status write_conversation(sqlite::Connection& conn, std::string_view source,
                          const std::string& source_column, const ImportedConversation& c) {
  // The same input gives the same id on each import, which is what lets the deletes below find the
  // earlier copy. For source "claude" and id "a" it is "import:claude:a".
  const std::string id = fmt::format("import:{}:{}", source, conversation_id(source, c));
  const std::optional<std::string> started = trimmed_or_null(c.started_at);
  std::optional<std::string> ended = trimmed_or_null(c.ended_at);
  // A conversation without an end time takes its start time; if both are blank, the SQL falls back
  // to the current time.
  if (!ended) ended = started;

  // Clears the old messages too, so importing the same export twice doesn't double them.
  if (auto r = conn.execute_cached("DELETE FROM gateway_messages WHERE conversation_id = ?1", id);
      !r)
    return fail(r.error());
  if (auto r = conn.execute_cached("DELETE FROM gateway_conversations WHERE id = ?1", id); !r)
    return fail(r.error());
  if (auto r = conn.execute_cached(
          "INSERT INTO gateway_conversations (id, title, source, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, COALESCE(?4, CURRENT_TIMESTAMP), COALESCE(?5, CURRENT_TIMESTAMP))",
          id, c.title, source_column, started, ended);
      !r)
    return fail(r.error());
  for (const ImportedMessage& m : c.messages) {
    std::optional<std::string> at = trimmed_or_null(m.created_at);
    // A message without a time takes the conversation's start, and the current time only if that
    // is blank as well.
    if (!at) at = started;
    if (auto r = conn.execute_cached(
            "INSERT INTO gateway_messages (conversation_id, role, content, created_at) "
            "VALUES (?1, ?2, ?3, COALESCE(?4, CURRENT_TIMESTAMP))",
            id, m.role, m.text, at);
        !r)
      return fail(r.error());
  }
  return {};
}

}  // namespace

// Uses the conversation's own id, trimmed, when it has one. Otherwise it derives one from the
// source, the title and the first message.
std::string conversation_id(std::string_view source, const ImportedConversation& conversation) {
  const std::string_view own = util::trim(conversation.id);
  if (!own.empty()) return std::string(own);
  // NUL between the parts keeps ("ab", "c") and ("a", "bc") apart.
  std::string keyed(source);
  keyed += '\0';
  keyed += conversation.title;
  // Only the first message counts, so a chat exported again with more messages keeps its derived
  // id and replaces its earlier copy.
  if (!conversation.messages.empty()) {
    keyed += '\0';
    keyed += conversation.messages.front().role;
    keyed += '\0';
    keyed += conversation.messages.front().text;
  }
  // Keeps 16 of the 64 hex digits, so a derived id is 21 characters long with its "chat-" prefix.
  return "chat-" + util::sha256_hex(keyed).substr(0, 16);
}

// Checks the file, then the schema, and only then starts writing. Either all conversations are
// stored and counted, or the error is returned and no counts are.
Result<ImportCounts> import_conversations(const fs::path& gateway_db, std::string_view source,
                                          const std::vector<ImportedConversation>& conversations) {
  struct stat info {};
  if (::stat(gateway_db.c_str(), &info) != 0)
    return fail("gateway.db not found at " + util::path_text(gateway_db) +
                " — start the gateway once (./start-orv.sh) so its schema is created, then "
                "re-run the import");
  // Without kCreate: a file removed since the check fails to open instead
  // of becoming a fresh empty database.
  auto conn = sqlite::Connection::open(gateway_db.string(), sqlite::kReadWrite);
  if (!conn)
    return fail(conn.error().context("open gateway.db at " + util::path_text(gateway_db)));
  conn->set_busy_timeout(kBusyTimeoutMs);
  // Runs before the transaction begins, so a refused import has written no rows.
  if (auto checked = check_schema(*conn); !checked) return fail(checked.error());
  // A whole export is one transaction: a 64 MiB page cache for this
  // connection keeps the search index's pages from being spilled and read
  // back while it grows (about a seventh of the time of a large import).
  (void)conn->execute_batch("PRAGMA cache_size=-65536");

  // Takes the write lock at the start, so a busy database is reported before any conversation is
  // processed.
  if (auto begun = conn->execute_batch("BEGIN IMMEDIATE"); !begun)
    return fail(begun.error().context("begin gateway.db import transaction"));
  const std::string source_column = fmt::format("import:{}", source);
  ImportCounts counts;
  Status written;
  for (const ImportedConversation& c : conversations) {
    written = write_conversation(*conn, source, source_column, c);
    if (!written) {
      // Names the conversation by the id used to store it, so a derived "chat-" id can show up in
      // the message.
      written = fail(written.error().context(
          fmt::format("import conversation '{}' into gateway.db", conversation_id(source, c))));
      // Leaves the loop with the error in written, which skips COMMIT and leads to the rollback.
      break;
    }
    ++counts.conversations;
    counts.messages += c.messages.size();
  }
  // A failed COMMIT lands in the same branch as a failed insert.
  if (written) written = conn->execute_batch("COMMIT");
  if (!written) {
    // SQLite may already have ended the transaction on the error, in which case there is nothing
    // to roll back.
    if (conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
    return fail(written.error());
  }
  return counts;
}

}  // namespace orv::gateway_store
