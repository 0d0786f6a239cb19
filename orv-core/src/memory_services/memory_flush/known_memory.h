// The checks that compare new material with what memory already holds: the
// pre-filter that takes already-remembered lines out of a conversation
// before extraction, and the status supersession that retires a stored
// PLANNED fact when a matching [done] memory arrives (and a stored DONE
// fact for a matching [issue]). The duplicate filter of new bullets is
// memory_extraction::drop_known_bullets (memory_extraction/known_bullets.h).
//
// Pure apart from resolve_status_contradictions, which writes memory.db
// through the handle it is given; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::db {
class Database;
}

namespace orv::memory_flush {

// Whether one line says something the known facts (`known`) do not: its
// core (trimmed, every leading "-" removed, then every leading "*", trimmed
// again; no trim between the two removals, so "- * x" keeps "* x") is
// shorter than 15 bytes, or mem_health::same_fact(core, fact, 0.4) holds for
// no known fact.
bool is_new_line(std::string_view line, std::span<const std::string> known);

// The lines of `text` that is_new_line keeps, in order, as views into it.
// Lines end at "\n", which goes with one "\r" before it; a final "\n" makes
// no empty last line and an empty text has none. Empty lines are kept.
std::vector<std::string_view> keep_new_lines(std::string_view text,
                                             std::span<const std::string> known);

// One chat message without its lines that repeat a known fact (`known`,
// fact texts): keep_new_lines over its content, the kept lines joined with
// "\n" and the whole trimmed. Nothing when the message lacks a string "role" or
// "content", or when nothing is left; otherwise a new {"role", "content"}
// object (other members are not carried over).
std::optional<nlohmann::json> prune_known_lines(const nlohmann::json& message,
                                                std::span<const std::string> known);

// prune_known_lines over each message against the daily log's existing
// lines, keeping the messages that survive, in order.
std::vector<nlohmann::json> prefilter_messages(std::span<const nlohmann::json> messages,
                                               std::span<const std::string> existing);

// Marks "replaced" every stored PLANNED chunk that a new [done] memory
// restates (DONE chunks for a new [issue] memory), leaving the chunks of
// `date`'s own log ("memory/<date>.md") alone; one "[contradiction] …" line
// on standard error per chunk retired. Clears the prompt-search cache once.
// Database failures are swallowed: this never fails the flush.
void resolve_status_contradictions(db::Database& db, const std::vector<std::string>& memories,
                                   std::string_view date);

}  // namespace orv::memory_flush
