// The board database's path; see db_path.h.
#include "board/db_path.h"

#include <system_error>

#include "util/env.h"

namespace orv::board {

std::filesystem::path db_path() {
  // An empty value counts as unset, so ORV_BOARD_DB="" falls through to the project folder.
  if (auto path = env::get("ORV_BOARD_DB"); path && !path->empty()) return *path;
  if (auto project = env::get("ORV_PROJECT_PATH"); project && !project->empty())
    return std::filesystem::path(*project) / "board.db";
  std::error_code ec;
  // The error_code overload does not throw; on failure the relative name "board.db" is returned.
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path("board.db") : here / "board.db";
}

}  // namespace orv::board
