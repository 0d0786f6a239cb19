// The scheduler's rows in the console's in-app inbox (the list behind the
// bell icon), table gateway_in_app_inbox of the board database. Each insert
// opens the file on a connection of its own and closes it again; the file
// and its table belong to the board store, so a missing file is an error,
// never created here.
#pragma once

#include <string_view>

#include "util/error.h"

namespace orv::scheduler {

// One unread row of kind "commitment" for `principal`, payload
// {"message": text}. Fails with "open board.db for inbox insert" or
// "insert gateway_in_app_inbox", each with the database's error beneath.
Status insert_inbox_item(std::string_view principal, std::string_view text);

}  // namespace orv::scheduler
