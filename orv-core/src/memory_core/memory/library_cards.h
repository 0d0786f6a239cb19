// Routing cards of library documents: the short extractive text that says
// which document to open for a question, stored as one extra chunk of the
// document (scope "doc:card", id "card:" + source key) with its embedding,
// plus one question key (kind "card") per routing question.
//
// generate_card makes a document's card with one LLM call (two when the
// structured lane fails) and commits the card chunk, its embedding, the
// removal of its old keys, the new keys and the source's card_state in one
// write transaction, after all embedding is done: a reader, or a process
// killed mid-way, sees the old card or the new one, never a mix.
//
// Functions taking a Connection run under the caller's lock (and, for
// all-or-nothing, the caller's transaction); those taking a Database hold
// its lock for the whole call and open no transaction. The rest is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::db {
class Database;
}

namespace orv::memory::cards {

// The scope that tells a card chunk from the body chunks of its document.
inline constexpr std::string_view kCardScope = "doc:card";
// The kind of a card's question keys in memory_chunk_keys.
inline constexpr std::string_view kCardKeyKind = "card";

// One matched (or listed) document. card_hit_json writes the fields in
// this order; the absent optional ones are left out, except score, which
// is written as null.
struct CardHit {
  std::int64_t source_id = 0;
  std::string display_name{};
  std::string kind{};
  std::int64_t chunk_count = 0;
  std::string card{};  // empty for a document without a card chunk
  std::optional<double> score{};
  std::optional<double> cosine{};
  std::optional<std::string> via{};  // "subject", "topic" or "weak"
  std::optional<std::string> evidence{};
  friend bool operator==(const CardHit&, const CardHit&) = default;
};

nlohmann::ordered_json card_hit_json(const CardHit& hit);

// One card as loaded for matching. The embedding is absent when the card
// has no vector row or its column is not a blob.
struct CardRow {
  std::int64_t id = 0;  // the source's id
  std::string display_name;
  std::string kind;
  std::int64_t chunk_count = 0;
  std::string text;
  std::optional<std::vector<std::byte>> embedding;
  friend bool operator==(const CardRow&, const CardRow&) = default;
};

// The topic lane's findings: source key -> (score, evidence text).
using TopicHits = std::map<std::string, std::pair<double, std::string>>;

// ---- Pure routines ----

// A stored vector: consecutive 32-bit little-endian floats; 1 to 3
// trailing bytes are ignored (the search's own decoding). Cosines are
// search::unclamped_cosine (memory/vector_legs.h).
std::vector<float> decode_f32_blob(std::span<const std::byte> blob);
// FNV-1a 64-bit of the bytes, lower-case hexadecimal without leading zeros.
std::string fnv1a_hex(std::string_view text);
// The answer lines of a card: the leading run of "- " lines of `block`,
// each trimmed; an item that trims to nothing is skipped but does not end
// the run; the first other line ends it.
std::vector<std::string> bullet_items(std::string_view block);
// "card: no parseable JSON in {reply_chars} chars".
Error unparseable_card_error(std::size_t reply_chars);
// The text elements of a JSON array, each trimmed, empty ones and non-texts
// left out, in order. Not an array gives none.
std::vector<std::string> string_list(const nlohmann::json& value);
// The reply's outermost {...} span (util::outer_span) parsed as JSON;
// nothing when there is no span or it does not parse.
std::optional<nlohmann::json> extract_json_object(std::string_view reply);

// ---- Row readers: each skips rows it cannot read ----

// Column 0 of every row as text.
std::vector<std::string> collect_text_rows(db::Statement& cursor);
// The next row whose columns 0 and 1 both read as text.
std::optional<std::pair<std::string, std::string>> next_id_text_row(db::Statement& cursor);
// The next row of (id, display_name, kind, chunk_count, text, embedding).
std::optional<CardRow> next_card_row(db::Statement& cursor);

// ---- Records under the caller's lock ----

// Chunks of the key whose scope is not the card's (archived ones counted).
Result<std::int64_t> count_body_chunks(db::Connection& c, std::string_view source_key);
// (chunk id, text) of the live body chunks, by start_line.
Result<std::vector<std::pair<std::string, std::string>>> body_chunks(db::Connection& c,
                                                                     std::string_view source_key);
// The texts of the same chunks in the same order.
Result<std::vector<std::string>> body_texts(db::Connection& c, std::string_view source_key);
// Writes (insert or replace) the card chunk, its embedding when given (an
// earlier embedding row stays when none is), then deletes every key of the
// card id.
Status store_card_chunk(db::Connection& c, std::string_view source_key, std::string_view card_id,
                        std::string_view text, std::optional<std::span<const float>> embedding);
// One key "<card_id>#c<i>" of kind "card" per question i that has a vector;
// nothing without vectors.
Status insert_card_keys(db::Connection& c, std::string_view card_id,
                        const std::vector<std::string>& questions,
                        const std::optional<std::vector<std::vector<float>>>& vectors);
// Sets card_state and card_skipped_reason on the source row of the key.
Status set_card_state(db::Connection& c, std::string_view source_key, std::string_view state,
                      std::optional<std::string_view> reason);
// (display_name, source_key) of the source id; no row is the no-row error.
Result<std::pair<std::string, std::string>> source_title(db::Connection& c, std::int64_t source_id);

// ---- Records under the database's lock ----

Result<std::int64_t> count_body_chunks(db::Database& db, std::string_view source_key);
Result<std::vector<std::pair<std::string, std::string>>> body_chunks(db::Database& db,
                                                                     std::string_view source_key);
Result<std::vector<std::string>> body_texts(db::Database& db, std::string_view source_key);
Status store_card_chunk(db::Database& db, std::string_view source_key, std::string_view card_id,
                        std::string_view text, std::optional<std::span<const float>> embedding);
Status insert_card_keys(db::Database& db, std::string_view card_id,
                        const std::vector<std::string>& questions,
                        const std::optional<std::vector<std::vector<float>>>& vectors);
Status set_card_state(db::Database& db, std::string_view source_key, std::string_view state,
                      std::optional<std::string_view> reason);
Result<std::pair<std::string, std::string>> source_title(db::Database& db, std::int64_t source_id);
// Source id -> the best cosine of the query against the card keys of live
// card chunks; every source with a key is present (0 at worst).
Result<std::unordered_map<std::int64_t, double>> card_cosines(db::Database& db,
                                                              std::span<const float> query);
// One hit per entry whose key has a source row, in the map's order: score
// and cosine the entry's score, via "topic", evidence the entry's text,
// card the document's card text or empty. Any row error fails the call.
Result<std::vector<CardHit>> topic_card_hits(db::Database& db, const TopicHits& hits);

// ---- The card's commit ----

// Everything stored for one card, embedded beforehand.
struct CardWrite {
  std::string source_key;
  std::string text;
  std::optional<std::vector<float>> embedding;  // none: the card keeps an earlier vector
  std::vector<std::string> questions;
  std::optional<std::vector<std::vector<float>>> question_vectors;  // none: no keys
};

// The card chunk, its embedding, the removal of the old keys, the new keys
// and card_state "carded", in one write transaction under the lock: all
// of it or, on any failure, none.
Status commit_card(db::Database& db, const CardWrite& card);

// ---- Generation ----

struct CardOutcome {
  enum class Kind { Carded, Declined };
  Kind kind = Kind::Declined;
  std::size_t questions = 0;  // Carded: routing questions stored
  std::string reason;         // Declined: why
  friend bool operator==(const CardOutcome&, const CardOutcome&) = default;
};

// Makes, validates and stores the card of one document, or records why not
// ("insufficient" with the reason). Blocks for the database, the embedder
// and the LLM; never holds the lock across the LLM call or embedding. An
// LLM or database failure is an error and leaves the source row as it was.
Result<CardOutcome> generate_card(db::Database& db,
                                  const config::memory_config::MemoryConfig& config,
                                  std::string_view source_key, std::string_view display_name,
                                  std::string_view kind);

}  // namespace orv::memory::cards

namespace orv::memory::library {

// Every live card chunk joined to its source and its embedding, in no
// particular order.
Result<std::vector<cards::CardRow>> list_card_rows(db::Database& db);

}  // namespace orv::memory::library
