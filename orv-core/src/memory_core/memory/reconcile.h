// Reconciliation of the facts a memory file has just had indexed against
// the facts memory already holds. The file's unreconciled chunks (those
// without an importance) are shown to the LLM, each with its most similar
// stored facts; the answer keeps a new fact, lets it replace or retract an
// older one, or hides it as a duplicate, and gives every answered fact an
// importance from 1 to 10. Hiding goes through the supersession store, so
// nothing is deleted, and one call's verdicts are written in one
// transaction: a failure leaves every fact of the batch unscored, to be
// offered again by the next call.
//
// reconcile_new_facts locks the Database itself and never holds the lock
// across the LLM call. Functions taking a Connection run under the
// caller's lock. Everything else is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/text_similarity.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::db {
class Database;
}

namespace orv::memory::reconcile {

struct ReconcileReport {
  std::uint64_t added = 0;
  std::uint64_t superseded = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t scored = 0;
  friend bool operator==(const ReconcileReport&, const ReconcileReport&) = default;
};

// Reconciles the unscored live chunks of `path` (a memory_chunks path key
// such as "memory/2026-12-19.md"), at most ORV_RECONCILE_MAX_PER_CYCLE in
// line order. An all-zero report when switched off, when the extractor
// provider is "heuristic" or empty, or when nothing waits. Errors: loading
// the batch fails, the completion fails (context "reconcile
// llm_completion"), the answer holds no usable verdict, or writing the
// verdicts fails (then none of them is kept).
Result<ReconcileReport> reconcile_new_facts(db::Database& db,
                                            const config::memory_config::MemoryConfig& config,
                                            std::string_view path);

// ---- The fact texts' two tests (one implementation, in text_similarity) ----

using text_similarity::distinct_word_count;
// Markup rather than prose: a heading, a front-matter fence, a link to a
// markdown file, front-matter keys.
inline bool is_scaffolding(std::string_view text) { return text_similarity::is_structural(text); }
inline bool is_artifact(std::string_view text) { return text_similarity::is_structural(text); }

// ---- Rows and the prompt ----

// One unreconciled fact as loaded: `recorded_at` is valid_at, else
// created_at (absent when both are NULL).
struct ReconcileFactRow {
  std::string id;
  std::string text;
  std::optional<std::string> recorded_at;
};

// Steps `st` (already bound; columns id, text, recorded_at) to its end and
// converts each row; a row that does not convert is skipped, and a failing
// step ends the list.
std::vector<ReconcileFactRow> read_reconcile_facts(db::Statement& st);

// The chunk's text; nothing when there is no row or the read fails.
std::optional<std::string> chunk_text(db::Connection& c, std::string_view chunk_id);

struct ScopeAndDate {
  std::string scope;                // empty when NULL
  std::optional<std::string> date;  // valid_at, else created_at
};
// Nothing when there is no row or the read fails.
std::optional<ScopeAndDate> chunk_scope_and_date(db::Connection& c, std::string_view chunk_id);

// White space runs collapsed to one blank, ends trimmed; past 400
// characters, the first 400 and "…".
std::string prompt_text(std::string_view text);

struct ExistingFact {
  std::string ref;  // the new fact's number and a letter: "2b"
  std::string id;
  std::string text;
  std::optional<std::string> date;  // the calendar date, ten characters
};

struct NewFact {
  std::string id;
  std::string text;
  std::optional<std::string> date;       // the calendar date, ten characters
  std::vector<ExistingFact> neighbours;  // at most four
};

// The user text of the completion: one block per fact, numbered from 1,
// then the closing instruction.
std::string user_text(const std::vector<NewFact>& facts);

// The fixed system text of the completion.
std::string_view system_text();

// ---- The answer ----

enum class ReconcileAction { Add, Update, Delete, Noop };

struct ReconcileVerdict {
  std::size_t fact = 0;  // 1-based
  ReconcileAction action = ReconcileAction::Add;
  std::optional<std::string> target;
  int importance = 4;  // 1..10
};

// The verdicts of an answer about `facts` new facts, read from its first
// "[" to its last "]"; elements that name no fact are dropped. Empty when
// the span is missing or does not parse as an array.
std::vector<ReconcileVerdict> parse_verdicts(std::string_view answer, std::size_t facts);

// ---- Switches, read on every call ----

// Off only for ORV_RECONCILE_ENABLED exactly "0", "no", "off" or "false".
bool reconcile_enabled();
// ORV_RECONCILE_MAX_PER_CYCLE as an unsigned decimal; 20 when unset,
// unreadable or 0.
std::size_t max_per_cycle();

}  // namespace orv::memory::reconcile
