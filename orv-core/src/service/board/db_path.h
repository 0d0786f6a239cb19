// Where the board database lives, for code that writes into it from outside
// the board store (the scheduler's inbox rows). Reads the environment at
// each call; thread-safe while nothing changes it.
#pragma once

#include <filesystem>

namespace orv::board {

// ORV_BOARD_DB when set and not empty; else "board.db" under
// ORV_PROJECT_PATH when set and not empty; else under the current folder.
std::filesystem::path db_path();

}  // namespace orv::board
