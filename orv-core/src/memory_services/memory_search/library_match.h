// Which library documents answer a question. Two lanes meet here: the
// subject lane ranks the documents' routing cards against the question
// (the card's vector, lifted by its routing questions, reordered by the
// cross-encoder when the best score reaches the gate), and the topic lane
// asks the memory search for chunks that match the question closely and
// keeps the library documents whose best chunk mentions a distinctive word
// of it. A floor decides what is a match; when nothing passes, the near
// misses come back as "weak" hits.
//
// Settings are read from the environment on every call:
// ORV_LIBRARY_MATCH_FLOOR (0.7), ORV_CARD_RERANK_GATE (0.65),
// ORV_CARD_DIGEST_CHARS (300), ORV_CARD_DEBUG, ORV_CARD_TIMING,
// ORV_TOPIC_TELEMETRY, and for the topic lane ORV_TOPIC_K (40),
// ORV_TOPIC_FLOOR (0.7), ORV_TOPIC_SKIP_RERANK and ORV_TOPIC_VETO.
//
// Blocking; nothing is written. Safe to call from several threads: each
// read holds the handle's lock for its statements only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/library_cards.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_search {

// The documents for `question`, at most k subject hits (plus at most two
// topic hits), or the first k cards unscored when the question is absent or
// blank. Fails when the cards or their question keys cannot be read, or the
// question cannot be embedded ("embedding the card query").
Result<std::vector<memory::cards::CardHit>> match_cards(db::Database& db,
                                                        const std::optional<std::string>& question,
                                                        std::size_t k);

// The topic lane on its own: at most two hits with `via` "topic", best
// first, or the error of the search or of reading the documents.
Result<std::vector<memory::cards::CardHit>> topic_lane(db::Database& db,
                                                        std::string_view question);

// The distinct lower-case words of a question that may tell documents
// apart, in their first order ("what is the notice period in the lease?"
// gives notice, period, lease).
std::vector<std::string> subject_terms(std::string_view question);

// One line of at most 120 characters that says where a chunk stands: its
// heading, then " — " and its numbered section line when one of the next
// three lines is one.
std::string chunk_gist(std::string_view text);

// `candidates` (the search hit's path -> best topic score and the gist of
// the chunk that gave it) without those whose evidence mentions none of the
// question's subject terms. No terms, or a blank evidence, vetoes nothing.
memory::cards::TopicHits topic_veto(memory::cards::TopicHits candidates,
                                    std::string_view question);

}  // namespace orv::memory_search
