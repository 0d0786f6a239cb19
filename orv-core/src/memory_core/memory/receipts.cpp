// Removal receipts of memory.db.
#include "memory/receipts.h"

#include <string>

namespace orv::memory::receipts {
namespace {

// Run before every insert, so a memory.db that predates the table gets it at
// its first receipt.
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS memory_removal_receipts ("
    " id INTEGER PRIMARY KEY,"
    " at TEXT NOT NULL,"
    " command TEXT NOT NULL,"
    " rows INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_removal_receipts_at ON memory_removal_receipts(at);";

}  // namespace

Status write_receipt(sqlite::Connection& c, std::string_view command, std::int64_t rows) {
  if (rows == 0) return {};
  if (auto made = c.execute_batch(kCreate); !made) return fail(made.error());
  auto inserted = c.execute(
      "INSERT INTO memory_removal_receipts (at, command, rows) VALUES (datetime('now'), ?1, ?2)",
      command, rows);
  if (!inserted) return fail(inserted.error());
  return {};
}

void record_receipt(sqlite::Connection& c, std::string_view command, std::int64_t rows) {
  // Failures are dropped on purpose: see the header.
  (void)write_receipt(c, command, rows);
}

void record_removal(sqlite::Connection& c, std::string_view reason, std::int64_t rows) {
  std::string command(kReindexPrefix);
  command += reason;
  record_receipt(c, command, rows);
}

}  // namespace orv::memory::receipts
