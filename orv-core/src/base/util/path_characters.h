// The first check of a path that comes from another program (an MCP
// client's tool argument, a hook's event): a C0 control character (0x00 to
// 0x1F) is refused before the path is trimmed, compared or opened. open(2)
// ends a path at its first NUL, so "x.txt\0.log" would pass a guard as one
// name and reach the file system as another; CR, LF and tab have no place
// in a file name an assistant means either.
//
// Pure and thread-safe.
#pragma once

#include <string_view>

#include "util/error.h"

namespace orv::util {

// True when `text` holds a byte from 0x00 to 0x1F.
bool has_control_character(std::string_view text);

// "path contains a control character" when `path` holds one; else success.
Status check_path_characters(std::string_view path);

}  // namespace orv::util
