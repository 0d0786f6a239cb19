// What the `board` verbs share: opening board.db with the core and memory
// files beside it, the "task not found" lookup, and the output forms (JSON
// documents, the "+00:00" time text of text lines).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "board/board_database.h"
#include "board/board_records.h"
#include "board/task_types.h"
#include "util/error.h"

namespace orv::cli::board {

// The actor of the events a verb writes itself.
inline constexpr std::string_view kCliActor = "cli";

// Opens the store at board::db_path(). A missing file fails with "board.db
// not found at <path>; run `./do board migrate --init` first" and creates
// nothing. The core and memory files ("orv-core.db", "memory.db") are looked
// for in ORV_PROJECT_PATH when set, else in the working folder, and attached
// when they are there.
Result<orv::board::BoardDatabase> open_board();

// "task not found: <id>".
Error task_not_found(std::string_view task_id);

// The task, or "task not found: <id>" when there is none.
Result<orv::board::Task> require_task(orv::board::BoardDatabase& db, std::string_view task_id);

// The status named by `word` (exact, case-sensitive), or "invalid status
// '<word>'; valid: triage|todo|ready|running|blocked|done|archived|pending_approval"
// ("plan" is accepted though the message leaves it out).
Result<orv::board::TaskStatus> status_word(std::string_view word);

// RFC 3339 in UTC with the offset written "+00:00", the fraction only when
// there is one: the time form of text lines and of pending rows.
std::string offset_time_text(orv::board::Instant at);

// The document as printed with --json: two-space indentation and one line
// break after it.
std::string json_document(const nlohmann::ordered_json& doc);
// Prints json_document(doc) to standard output.
void print_json(const nlohmann::ordered_json& doc);

}  // namespace orv::cli::board
