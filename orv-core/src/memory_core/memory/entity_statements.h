// The database steps of the two LLM passes over entities (kinds and
// relations): their selections, the readers of those rows, the reading of
// the model's verdict items and the writes that store them. The prompts and
// the model calls live with the passes (memory/entity_kinds.h,
// memory/entity_relations.h).
//
// Every operation that takes a Database holds its lock for its own run
// only, so no lock is held between reading work and storing verdicts; the
// writes name rows by id (or replace a pair's row) and the 'unjudged' mark
// only touches rows still unclassified, so a writer in between is safe.
// Writes are not wrapped in a transaction: rows written before a failure
// stay written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/sqlite_names.h"
#include "memory/relation_verdict.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::entities {

// An entity that was never classified, with the first 240 characters of one
// chunk that mentions it (empty when none does).
struct UnclassifiedEntityRow {
  std::int64_t id = 0;
  std::string canonical;
  std::string snippet;
  friend bool operator==(const UnclassifiedEntityRow&, const UnclassifiedEntityRow&) = default;
};

// Two classified entities (a_id < b_id) mentioned together in live chunks,
// with the smallest chunk id they share.
struct RelationCandidateRow {
  std::int64_t a_id = 0;
  std::int64_t b_id = 0;
  std::string a_canonical;
  std::string a_kind;
  std::string b_canonical;
  std::string b_kind;
  std::string evidence_id;
  friend bool operator==(const RelationCandidateRow&, const RelationCandidateRow&) = default;
};

// A live, still valid chunk that mentions both entities of a pair: its id
// and its first 400 characters.
struct EvidenceRow {
  std::string id;
  std::string snippet;
  friend bool operator==(const EvidenceRow&, const EvidenceRow&) = default;
};

using KindCandidate = UnclassifiedEntityRow;
using EntityPair = RelationCandidateRow;

// The kinds an entity may be given.
inline constexpr std::string_view kEntityKinds[] = {
    "person", "org", "product", "place", "project", "event", "handle", "not_an_entity",
};

struct KindVerdict {
  std::size_t index = 0;  // position in the batch, from 0
  std::string kind;       // trimmed, lower-cased, one of kEntityKinds
  friend bool operator==(const KindVerdict&, const KindVerdict&) = default;
};

// Row readers: each steps `st` to the end and takes every row column by
// column (columns in field order); a row whose conversion fails (a NULL or
// a value of another type, text that is not UTF-8) is skipped and reading
// goes on. Only a failing step fails the reader.
Result<std::vector<UnclassifiedEntityRow>> read_unclassified_entities(db::Statement& st);
Result<std::vector<RelationCandidateRow>> read_relation_candidates(db::Statement& st);
Result<std::vector<EvidenceRow>> read_evidence_rows(db::Statement& st);

// Takes the lock and makes sure the entity tables exist.
Status ensure_tables_locked(db::Database& db);

// Up to `limit` entities whose kind_source is NULL, the most mentioned
// first.
Result<std::vector<KindCandidate>> unclassified_candidates(db::Database& db, std::uint64_t limit);

// One item of a kind answer for a batch of `count` names: "entity" a JSON
// integer from 1 to `count`, "kind" a string naming one of kEntityKinds once
// trimmed and lower-cased. Anything else is no verdict.
std::optional<KindVerdict> read_kind_verdict(const nlohmann::json& item, std::size_t count);

// The accepted items of `items` (a JSON array; anything else gives none) in
// their order, repeats included.
std::vector<KindVerdict> collect_kind_verdicts(const nlohmann::json& items, std::size_t count);

// Sets kind and kind_source 'llm' for each verdict inside the batch, in
// order (`written` grows by one per executed update, whether a row changed
// or not), then marks kind_source 'unjudged' on the batch entries whose
// positions are not in `judged` while it is still NULL. The first failing
// statement ends it with its error.
Status apply_kind_verdicts(db::Database& db, const std::vector<KindCandidate>& candidates,
                           const std::vector<KindVerdict>& verdicts, const std::set<std::size_t>& judged,
                           std::uint64_t& written);

// Pairs of entities the kind pass classified (neither "not_an_entity") that
// share at least `min_shared` distinct unarchived chunks and have no
// relation row yet; the most shared first, at most `limit`.
Result<std::vector<EntityPair>> unjudged_pairs(db::Database& db, std::int64_t min_shared, std::uint64_t limit);

// The three newest live, still valid chunks that mention both entities, each
// cut to 400 characters.
Result<std::vector<EvidenceRow>> shared_chunks(db::Database& db, std::int64_t a_id, std::int64_t b_id);

// Each excerpt's text on one line: line feeds made blanks, then trimmed.
std::vector<std::string> flatten_excerpts(const std::vector<EvidenceRow>& excerpts);

// The accepted relation verdict items of `items` (a JSON array; anything
// else gives none) in their order.
std::vector<RelationVerdict> collect_relation_verdicts(const nlohmann::json& items, std::size_t pair_count);

// Stores each verdict inside the pair list, in order, replacing the pair's
// row; `written` grows per executed insert and `related` too unless the
// predicate is "none". The first failing insert ends it with its error.
Status store_relation_verdicts(db::Database& db, const std::vector<RelationVerdict>& verdicts,
                               const std::vector<EntityPair>& pairs, std::string_view judged_at,
                               std::uint64_t& written, std::uint64_t& related);

}  // namespace orv::memory::entities
