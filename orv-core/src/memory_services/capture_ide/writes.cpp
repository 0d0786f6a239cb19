// Batched capture writes: rows and watermarks of many stores per transaction.
#include "capture_ide/writes.h"

#include <fmt/format.h>

#include <cstdio>

#include "db/database.h"

namespace orv::capture_ide {

namespace {

// SQLite's own type code for text, SQLITE_TEXT; mark() uses it to refuse blobs and numbers.
constexpr int kSqliteText = 3;

// Counts message contents only. A write with nothing but watermarks adds 0, so a batch of those is
// ended by the number of stores, not by size.
std::size_t text_bytes(const StoreWrite& w) {
  std::size_t n = 0;
  for (const auto& t : w.turns) n += t.content.size();
  return n;
}

// The table name is put into the SQL because SQLite cannot bind identifiers; write_batch passes
// only "metadata" or "core.metadata". The first failing mark ends the loop, and the caller's
// savepoint undoes the ones before it.
Status write_marks(sqlite::Connection& conn, std::string_view metadata, const StoreWrite& w) {
  if (w.marks.empty()) return {};
  const std::string sql =
      fmt::format("INSERT OR REPLACE INTO {} (key, value) VALUES (?1, ?2)", metadata);
  for (const auto& [key, value] : w.marks) {
    auto st = conn.cached(sql);
    Status done = st ? st->bind_all(key, value) : Status(fail(st.error()));
    if (done) {
      auto stepped = st->step();
      if (!stepped) done = fail(stepped.error());
    }
    // Runs on failure too, before the error is returned, because the same cached statement serves
    // the next mark.
    if (st) (void)st->reset();
    if (!done) return fail(done.error().context(fmt::format("store capture watermark {}", key)));
  }
  return {};
}

// What a failure to reach orv-core.db is reported as: the first watermark
// of the batch it kept from being stored.
std::string watermark_text(const std::vector<StoreWrite>& batch) {
  for (const auto& w : batch)
    if (!w.marks.empty()) return fmt::format("store capture watermark {}", w.marks.front().first);
  return "store capture watermark";
}

}  // namespace

// Opens no transaction of its own: a failure halfway leaves earlier rows in place until the caller
// rolls back, as write_batch does with its savepoint. Source "codex" and key "k" give the id
// "ide:codex:k".
Status write_conversation(GatewayDb& gateway, std::string_view source,
                          std::string_view conversation_key, std::string_view title,
                          std::span<const CapturedTurn> turns,
                          const std::optional<std::string>& project_id) {
  const GatewayConversation conversation{fmt::format("ide:{}:{}", source, conversation_key),
                                         std::string(title), fmt::format("capture:ide:{}", source),
                                         project_id};
  if (auto up = gateway.upsert_conversation(conversation); !up) return up;
  for (const auto& turn : turns) {
    std::string content = turn.content;
    std::erase(content, '\0');
    auto row =
        gateway.insert_message({conversation.id, turn.role, std::move(content), turn.timestamp});
    if (!row) return fail(row.error());
  }
  return {};
}

CaptureWrites::CaptureWrites(CapturePaths paths, CaptureStats& stats)
    : paths_(std::move(paths)), stats_(&stats) {}

// Opens the core database on first use and keeps it. A failed open is not remembered, so the next
// call tries again. The returned pointer stays owned by this object.
Result<db::Database*> CaptureWrites::core() {
  if (!core_) {
    auto opened = db::Database::open_existing(paths_.core_db.string());
    if (!opened) return fail(opened.error());
    core_ = *std::move(opened);
  }
  return core_.get();
}

std::optional<std::string> CaptureWrites::mark(std::string_view key) {
  // Marks still waiting in the batch win over the database, so a store queued earlier in the pass
  // is not read again from its old position.
  if (auto it = pending_marks_.find(key); it != pending_marks_.end()) return it->second;
  auto db = core();
  if (!db) return std::nullopt;
  return (*db)->with([&](sqlite::Connection& conn) -> std::optional<std::string> {
    auto st = conn.cached("SELECT value FROM metadata WHERE key=?1");
    if (!st || !st->bind(1, key)) return std::nullopt;
    auto row = st->step();
    std::optional<std::string> value;
    // The text is copied out before the reset, after which SQLite's column memory is no longer
    // valid.
    if (row && *row && st->column_type(0) == kSqliteText) value = st->column_text(0);
    (void)st->reset();
    return value;
  });
}

// The limits are checked after queuing, so the last store may carry a batch past kBatchBytes. A
// returned error concerns the whole batch and may stem from a store added earlier.
Status CaptureWrites::add(StoreWrite write) {
  for (const auto& [key, value] : write.marks) pending_marks_.insert_or_assign(key, value);
  // Must come before the move below, which empties the turns.
  pending_bytes_ += text_bytes(write);
  pending_.push_back(std::move(write));
  if (pending_.size() >= kBatchStores || pending_bytes_ >= kBatchBytes) return commit();
  return {};
}

Status CaptureWrites::set_mark(std::string key, std::string value) {
  StoreWrite write;
  write.marks.emplace_back(std::move(key), std::move(value));
  return add(std::move(write));
}

// The queue is emptied before anything is written, so a failed batch is not tried again by the
// next commit, and mark() goes back to what the database holds.
Status CaptureWrites::commit() {
  if (pending_.empty()) return {};
  std::vector<StoreWrite> batch = std::move(pending_);
  pending_.clear();
  pending_marks_.clear();
  pending_bytes_ = 0;

  bool has_rows = false;
  for (const auto& w : batch) has_rows = has_rows || !w.turns.empty();

  // Rows need the gateway; the watermarks of the stores before the first
  // store with rows land even without it, as they would one by one.
  std::optional<Error> gateway_error;
  if (has_rows && !gateway_) {
    (void)core();  // switches orv-core.db to its journal mode before it is attached
    auto opened = GatewayDb::open(paths_.gateway_db);
    if (!opened) {
      gateway_error = opened.error();
    } else {
      auto& conn = opened->connection();
      // Attaching lets rows and watermarks share one connection and one transaction. The path is
      // bound, so quotes in it need no escaping.
      auto attached = conn.execute("ATTACH DATABASE ?1 AS core", paths_.core_db.string());
      Status set = attached
                       ? conn.execute_batch(
                             "PRAGMA main.synchronous = FULL; PRAGMA core.synchronous = NORMAL")
                       : Status(fail(attached.error()));
      if (set) {
        gateway_.emplace(*std::move(opened));
      } else {
        gateway_error = set.error().context(watermark_text(batch));
      }
    }
  }

  if (has_rows && gateway_)
    return write_batch(gateway_->connection(), &*gateway_, std::nullopt, batch);
  auto db = core();
  if (!db) return fail(db.error().context(watermark_text(batch)));
  return (*db)->with(
      [&](sqlite::Connection& conn) { return write_batch(conn, nullptr, gateway_error, batch); });
}

// Commits what is queued even when the steps failed, so finished stores are not lost. If both
// fail, the commit's error is the one returned.
Status CaptureWrites::finish(Status steps) {
  if (auto committed = commit(); !committed) return committed;
  return steps;
}

// Stores land in order until the first failure: if the third of five fails, its savepoint is
// undone, the first two are committed, the last two are not attempted, and the failure is
// returned.
Status CaptureWrites::write_batch(sqlite::Connection& conn, GatewayDb* gateway,
                                  const std::optional<Error>& gateway_error,
                                  std::vector<StoreWrite>& batch) {
  // IMMEDIATE takes the write lock at once, so a busy database is reported here and not in the
  // middle of the batch.
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) return begun;
  // On the gateway's connection the watermarks' table is the attached
  // orv-core.db's. It is named unqualified, as on orv-core.db's own
  // connection (so a missing table reads the same), unless gateway.db has a
  // table of that name; asked inside the transaction, which holds
  // gateway.db's schema still.
  std::string metadata = "metadata";
  if (gateway) {
    // SQLite compares table names without regard to case, hence the lower().
    auto own = conn.query_exists("SELECT 1 FROM main.sqlite_master WHERE lower(name) = 'metadata'");
    if (!own) {
      (void)conn.execute_batch("ROLLBACK");
      return fail(own.error());
    }
    if (*own) metadata = "core.metadata";
  }
  std::size_t landed = 0;
  Status failure;
  for (const auto& w : batch) {
    if (!w.turns.empty() && !gateway) {
      failure = fail(gateway_error ? *gateway_error : Error("gateway.db is not open"));
      break;
    }
    // One savepoint spans a store's rows and its marks, so a mark cannot advance when its turns
    // were refused.
    if (failure = conn.execute_batch("SAVEPOINT capture_store"); !failure) break;
    Status st = w.turns.empty() ? Status()
                                : write_conversation(*gateway, w.source, w.conversation_key,
                                                     w.title, w.turns, w.project_id);
    if (st) st = write_marks(conn, metadata, w);
    if (!st) {
      (void)conn.execute_batch("ROLLBACK TO capture_store; RELEASE capture_store");
      failure = std::move(st);
      break;
    }
    if (failure = conn.execute_batch("RELEASE capture_store"); !failure) break;
    ++landed;
  }
  // Some failures (a full disk, an I/O error) end the whole transaction:
  // then no store of the batch landed.
  if (!conn.in_transaction()) return failure;
  // Runs even with a failure set, to keep the stores before it. A failed COMMIT can leave the
  // transaction open, and the rollback frees the connection for the next BEGIN.
  if (auto committed = conn.execute_batch("COMMIT"); !committed) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return committed;
  }
  // Counted only after the commit, so the statistics never include turns that were rolled back.
  for (std::size_t i = 0; i < landed; ++i) {
    const auto& w = batch[i];
    if (w.turns.empty()) continue;
    fmt::print(stderr, "[capture-ide] {}: +{} turn(s)\n", w.label, w.turns.size());
    stats_->new_turns += w.turns.size();
    ++stats_->conversations_touched;
  }
  return failure;
}

}  // namespace orv::capture_ide
