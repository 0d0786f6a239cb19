/*
 * Opens the board store for the verbs and gives them common lookups and output forms. A verb calls
 * open_board first, then passes the store to require_task or queries it directly. The board's path
 * and the folder of the two attached files are resolved separately, so the files need not lie
 * beside the board. JSON output goes through json_document, which fixes its layout in one place.
 */
#include "cli/board_cmd/frame.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "board/db_path.h"
#include "project/output.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"

namespace orv::cli::board {

namespace {

// ORV_PROJECT_PATH as it is when set, else the working folder, else the
// empty path (names then resolve against the working folder).
std::filesystem::path sibling_folder() {
  if (const char* root = std::getenv("ORV_PROJECT_PATH")) return std::filesystem::path(root);
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : here;
}

}  // namespace

Result<orv::board::BoardDatabase> open_board() {
  const auto path = orv::board::db_path();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Checked before the open so that a mistyped path yields this hint and no new file.
  if (ec || status.type() == std::filesystem::file_type::not_found)
    return fail(Error("board.db not found at " + path.string() + "; run `./do board migrate --init` first"));
  const auto folder = sibling_folder();
  return orv::board::BoardDatabase::open(path, folder / "orv-core.db", folder / "memory.db");
}

Error task_not_found(std::string_view task_id) { return Error("task not found: " + std::string(task_id)); }

// Tells a failed query, whose error is passed on, from a query that found no row, which becomes
// the "not found" error.
Result<orv::board::Task> require_task(orv::board::BoardDatabase& db, std::string_view task_id) {
  auto task = db.get_task(task_id);
  if (!task) return fail(task.error());
  if (!*task) return fail(task_not_found(task_id));
  return std::move(**task);
}

Result<orv::board::TaskStatus> status_word(std::string_view word) {
  if (auto status = orv::board::parse_task_status(word)) return *status;
  return fail(Error("invalid status '" + std::string(word) +
                    "'; valid: triage|todo|ready|running|blocked|done|archived|pending_approval"));
}

std::string offset_time_text(orv::board::Instant at) {
  return user_time::rfc3339_utc_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
}

std::string json_document(const nlohmann::ordered_json& doc) {
  // Non-ASCII text is written as it is, not escaped, and invalid UTF-8 is replaced; the library's
  // default handler would throw on it.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void print_json(const nlohmann::ordered_json& doc) { project::print_text(json_document(doc)); }

}  // namespace orv::cli::board
