// What one capture pass writes, gathered and committed in batches: each
// store's new turns (into gateway.db) together with the watermarks in
// orv-core.db that cover them, many stores to one transaction.
//
// A batch is one transaction on a gateway.db connection with orv-core.db
// attached, so a store's rows and the watermarks that move past them commit
// or roll back together, and a pass over many stores syncs once per batch
// rather than twice per store. Each store sits in its own savepoint: the
// store whose write fails is rolled back alone, the stores before it still
// commit, and the failure ends the pass. A batch without rows needs no
// gateway and commits on orv-core.db alone.
//
// The two files are separate write-ahead logs: SQLite commits them one
// after the other, gateway.db first (synced at its commit, before
// orv-core.db's part is written), so the one state an interrupted commit or
// a power cut can leave is rows whose watermark did not move yet, never a
// watermark past rows that were not written.
//
// Reading and parsing happen while a batch gathers, outside any transaction;
// the write locks of both files are held only while a full batch is written.
// The daemon's other writers of orv-core.db wait that long, and each row also
// feeds the console's full-text index, so a batch is committed once it holds
// kBatchStores stores or kBatchBytes of turn text, and at the end of the
// pass.
//
// One thread at a time. Writes not yet committed when the object is
// destroyed are dropped, their watermarks unmoved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_ide/gateway_tables.h"
#include "capture_ide/store.h"
#include "util/error.h"

namespace orv::db {
class Database;
}  // namespace orv::db

namespace orv::capture_ide {

// insert_conversation's rows, written on `gateway` inside the caller's
// transaction.
Status write_conversation(GatewayDb& gateway, std::string_view source,
                          std::string_view conversation_key, std::string_view title,
                          std::span<const CapturedTurn> turns,
                          const std::optional<std::string>& project_id);

// One store's part of a batch: the conversation its new turns go to (none
// when `turns` is empty: only watermarks move) and the watermarks, in order.
struct StoreWrite {
  std::string source{};            // insert_conversation's source
  std::string conversation_key{};  // insert_conversation's key
  std::string title{};
  std::vector<CapturedTurn> turns{};
  std::optional<std::string> project_id{};
  std::vector<std::pair<std::string, std::string>> marks{};  // key, value
  // Once committed: "[capture-ide] <label>: +N turn(s)" on standard error.
  std::string label{};
};

class CaptureWrites {
 public:
  static constexpr std::size_t kBatchStores = 256;
  static constexpr std::size_t kBatchBytes = 1u << 20;

  // Committed stores add their turns and conversation to `stats`.
  CaptureWrites(CapturePaths paths, CaptureStats& stats);
  CaptureWrites(const CaptureWrites&) = delete;
  CaptureWrites& operator=(const CaptureWrites&) = delete;

  const CapturePaths& paths() const { return paths_; }

  // The watermark under `key` as the pass has it: one gathered in the batch,
  // else the stored one (capture_cursor_get's rules).
  std::optional<std::string> mark(std::string_view key);

  // Adds one store's write; a batch that is full is committed, and its
  // failure returned.
  Status add(StoreWrite write);
  // A store whose watermark alone moves.
  Status set_mark(std::string key, std::string value);

  // Commits what is gathered. The failure of a store's write ends the batch
  // there: the stores before it are committed, it and those after are not.
  // Errors: gateway_missing_text and GatewayDb::open's for a batch with
  // rows, "store capture watermark <key>" over the database's error for a
  // watermark, the database's own error for a row or the commit.
  Status commit();
  // Ends a run of steps whose outcome is `steps`: commits what is gathered
  // (after a failed step, the stores before it land as they would have one
  // by one) and returns the commit's failure, which came first, else `steps`.
  Status finish(Status steps);

 private:
  Status write_batch(sqlite::Connection& conn, GatewayDb* gateway,
                     const std::optional<Error>& gateway_error, std::vector<StoreWrite>& batch);
  Result<db::Database*> core();

  CapturePaths paths_;
  CaptureStats* stats_;
  std::shared_ptr<db::Database> core_;  // reads the watermarks; writes a batch without rows
  std::optional<GatewayDb> gateway_;    // with orv-core.db attached as "core"
  std::vector<StoreWrite> pending_;
  std::map<std::string, std::string, std::less<>> pending_marks_;
  std::size_t pending_bytes_ = 0;
};

}  // namespace orv::capture_ide
