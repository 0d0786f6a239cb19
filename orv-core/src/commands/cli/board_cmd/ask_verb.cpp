// The `board ask` verb: answers one plain question about the board from the
// store and prints the answer as text or, with --json, as one JSON object.
#include "board/board_ask.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"
#include "util/json_instances.h"

namespace orv::cli::board {

Status ask(const verb::Ask& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  std::optional<std::string_view> board;
  if (options.board) board = *options.board;
  auto answer = orv::board::answer_question(*db, options.question, board);
  if (!answer) return fail(answer.error());
  if (options.json) {
    print_json(orv::board::to_json(*answer));
  } else {
    project::print_text(orv::board::answer_text(*answer));
  }
  return {};
}

}  // namespace orv::cli::board
