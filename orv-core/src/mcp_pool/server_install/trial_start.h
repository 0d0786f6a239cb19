// The last step of an installation: the recorded server started once with
// its launch command, handshaken, its tools, prompts and resources listed
// and stored in the catalogue. A server that cannot be started or answered
// is removed again, so installing never leaves a registered server that does
// not work. Lines go to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "server_install/launch.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::server_install {

// Connects under the name "temp-install" (so no stored credential of the
// server is used): over HTTP when the program begins with "http://" or
// "https://", else as a stdio child. Stores the three listings for
// `server_id`, refreshes the tool embeddings and intent mappings, prints the
// counts. On any failure removes the server `name` and fails with "<name>
// was installed but would not start, so it was not added: <cause chain>".
Status start_and_discover(const std::shared_ptr<db::Database>& database, std::string_view name,
                          const LaunchCommand& launch, std::int64_t server_id);

}  // namespace orv::server_install
