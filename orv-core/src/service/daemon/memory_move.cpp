// The one-time move of memory rows out of the core file.
#include "daemon/memory_move.h"

#include <fmt/format.h>

#include <system_error>
#include <tuple>

#include "db/core_path.h"
#include "db/database.h"
#include "memory/stderr_line.h"
#include "project/state_folder.h"
#include "sqlite/sqlite.h"
#include "util/atomic_write.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

// Only the file's existence is tested; its content is never read back here.
constexpr std::string_view kMarker = ".memory_migrated";

// The return type is the reader's own Result, so a statement that cannot be prepared, for instance
// because the table does not exist, reaches the caller in the same form as a row that cannot be
// read.
template <class Reader>
auto read_table(sqlite::Connection& core, std::string_view sql, Reader&& reader)
    -> decltype(reader(std::declval<sqlite::Statement&>())) {
  auto st = core.prepare(sql);
  if (!st) return fail(st.error());
  return reader(*st);
}

// Inserts each row under the writer's lock, one statement at a time, and
// counts those that added a row; a failing insert is passed over.
template <class Row, class Insert>
std::size_t insert_each(db::Database& memory, const std::vector<Row>& rows, Insert insert) {
  std::size_t inserted = 0;
  for (const auto& row : rows) {
    // Each row has its own call to with(), so the rows do not stand or fall together: a failed
    // insert leaves those before it in place and the loop goes on. A row skipped by OR IGNORE
    // returns 0 and is not counted.
    auto n = memory.with([&](sqlite::Connection& c) { return insert(c, row); });
    if (n && *n > 0) ++inserted;
  }
  return inserted;
}

}  // namespace

Result<std::vector<CoreChunkRow>> core_memory_chunks(sqlite::Connection& core) {
  return read_table(core,
                    "SELECT id, path, start_line, end_line, text, hash, model, archived FROM "
                    "memory_chunks",
                    [](sqlite::Statement& st) { return read_core_chunk_rows(st); });
}

Result<std::vector<CoreEmbeddingRow>> core_memory_embeddings(sqlite::Connection& core) {
  return read_table(
      core, "SELECT chunk_id, embedding, model FROM memory_embeddings",
      [](sqlite::Statement& st) -> Result<std::vector<CoreEmbeddingRow>> {
        std::vector<CoreEmbeddingRow> out;
        // Leaves only at the end of the rows or on the first error. An error drops the rows
        // gathered so far, so a caller never takes part of the table for the whole. The column
        // indexes below follow the order of the SELECT list.
        for (;;) {
          auto more = st.step();
          if (!more) return fail(more.error());
          if (!*more) return out;
          auto id = st.read_text(0);
          if (!id) return fail(id.error());
          auto blob = st.read_blob(1);
          if (!blob) return fail(blob.error());
          auto model = st.read_text(2);
          if (!model) return fail(model.error());
          // The row owns its strings and bytes, so it stays valid once the statement has moved on.
          out.push_back({*std::move(id), {blob->begin(), blob->end()}, *std::move(model)});
        }
      });
}

Result<std::vector<CoreCacheRow>> core_memory_cache(sqlite::Connection& core) {
  return read_table(core, "SELECT presence_key, memories_json, expires_at FROM memory_cache",
                    [](sqlite::Statement& st) { return read_core_cache_rows(st); });
}

Result<std::int64_t> insert_migrated_chunk(sqlite::Connection& memory, const CoreChunkRow& row) {
  // Widens the line numbers to the 64-bit form that is bound. An absent number stays absent and is
  // stored as NULL, not as 0.
  auto widen = [](std::optional<std::int32_t> v) -> std::optional<std::int64_t> {
    if (!v) return std::nullopt;
    return *v;
  };
  // OR IGNORE keeps the row already stored under the same key, which is what lets the copy run
  // again without overwriting newer data.
  return memory.execute(
      "INSERT OR IGNORE INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
      "archived) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      row.id, row.path, widen(row.start_line), widen(row.end_line), row.text, row.hash, row.model,
      static_cast<std::int64_t>(row.archived));
}

Result<std::int64_t> insert_migrated_embedding(sqlite::Connection& memory,
                                               const CoreEmbeddingRow& row) {
  // The bytes are bound as a span and stored as they are, with no conversion of the embedding.
  return memory.execute(
      "INSERT OR IGNORE INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)",
      row.chunk_id, std::span<const std::byte>(row.embedding), row.model);
}

Result<std::int64_t> insert_migrated_cache_entry(sqlite::Connection& memory,
                                                 const CoreCacheRow& row) {
  return memory.execute(
      "INSERT OR IGNORE INTO memory_cache (presence_key, memories_json, expires_at) VALUES (?1, "
      "?2, ?3)",
      row.presence_key, row.memories_json, row.expires_at);
}

Status migrate_memory_from_core_db(const std::filesystem::path& core_path, db::Database& memory) {
  const std::string path_text =
      util::is_valid_utf8(core_path.native()) ? core_path.string() : std::string(db::kCoreDbFileName);
  auto core = db::open_immutable_connection(path_text);
  if (!core) return fail(core.error());

  // All three tables are read into memory before the first insert. Each result keeps its own
  // error, so one unreadable table does not stop the other two.
  auto [chunks, embeddings, cache] = (*core)->with([](sqlite::Connection& c) {
    return std::tuple{core_memory_chunks(c), core_memory_embeddings(c), core_memory_cache(c)};
  });
  // A failed read counts as 0 in the log line, the same as an empty table; its error text is not
  // reported.
  const std::size_t n_chunks =
      chunks ? insert_each(memory, *chunks, insert_migrated_chunk) : std::size_t{0};
  const std::size_t n_embeddings =
      embeddings ? insert_each(memory, *embeddings, insert_migrated_embedding) : std::size_t{0};
  // Unlike the other two, this counts rows read. With k1 already in memory.db and k2 new, the line
  // says 2 cache entries although one was added.
  std::size_t n_cache = 0;
  if (cache) {
    (void)insert_each(memory, *cache, insert_migrated_cache_entry);
    n_cache = cache->size();
  }
  memory::write_stderr_line(
      fmt::format("[qo daemon] migrated {} chunks, {} embeddings, {} cache entries", n_chunks,
                  n_embeddings, n_cache));
  return {};
}

// Returns nothing, so start-up goes on whatever the copy did. The marker is written last: a
// process that dies during the copy leaves none, and the next start repeats the copy, with OR
// IGNORE passing over the rows that already arrived.
void move_memory_rows_once(const std::filesystem::path& root, db::Database& memory) {
  const auto orv_dir = root / ".orv";
  std::error_code ec;
  // An error during this check reads as "no marker", so the copy is attempted rather than skipped.
  if (std::filesystem::exists(orv_dir / kMarker, ec)) return;
  const auto core_path = db::core_db_path(root);
  // Without a core file nothing is logged, but the marker is still written, so a core file that
  // appears later is not copied.
  if (std::filesystem::exists(core_path, ec)) {
    memory::write_stderr_line("[qo daemon] migrating memory data from orv-core.db → memory.db...");
    // A failure here is only logged. The marker follows in either case, so a core file that could
    // not be opened is not tried again at the next start.
    if (auto moved = migrate_memory_from_core_db(core_path, memory); !moved)
      memory::write_stderr_line(
          fmt::format("[qo daemon] memory migration warning: {}", moved.error().chain()));
    else
      memory::write_stderr_line("[qo daemon] memory migration complete");
  }
  (void)project::create_state_folder(root);
  (void)util::write_file_atomically(orv_dir / kMarker, "migrated");
}

}  // namespace orv::daemon
