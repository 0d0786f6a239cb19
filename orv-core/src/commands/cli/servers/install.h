// The `install` verb: the server named exactly so in the registries is shown
// with its version and every command the installation will run, installed by
// its kind, recorded and started once (server_install::install_server).
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "project/root.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::server_discovery {
struct RegistryEntry;
}
namespace orv::cli::cmd {
struct Install;
}

namespace orv::cli::servers {

// The ranked registry answer for a query, best first.
using RegistrySearch =
    std::function<Result<std::vector<server_discovery::RegistryEntry>>(std::string_view query)>;

// The handler's work: a name already registered (unless --force) is reported
// and nothing is installed; otherwise `search` is asked for the name, the
// entry that answers to it exactly is installed, and the outcome printed.
// Lines to standard output; a failure is the error to print.
Status install(const std::shared_ptr<db::Database>& database, const project::Root& root,
               const cmd::Install& command, const RegistrySearch& search);

}  // namespace orv::cli::servers
