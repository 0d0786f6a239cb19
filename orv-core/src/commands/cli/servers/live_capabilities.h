// The server verbs that look at a server as it is now rather than at what
// orv-core.db remembers of it: `status` (every active stdio server started
// and handshaken one at a time, or one server through a client built from
// its stored configuration), `tools --live`, `prompts`, `resources` and
// `capabilities` (through the connection pool). What a server does wrong is
// printed and the verb succeeds; only database errors (and an unreadable
// stored argument list in `status`) are the verb's errors.
//
// Each verb runs on the caller's thread and prints to standard output,
// debug lines to standard error when DEBUG is set.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::records {
struct Prompt;
struct Resource;
}  // namespace orv::records
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::cli {

// Element by element, in order (callers compare lists of equal length):
// names and descriptions byte for byte, arguments as JSON values where a
// number equals only a number of the same kind and a NaN nothing.
bool prompt_lists_equal(std::span<const records::Prompt> a, std::span<const records::Prompt> b);
// Element by element, in order: uri, name, description and mime type.
bool resource_lists_equal(std::span<const records::Resource> a, std::span<const records::Resource> b);

}  // namespace orv::cli

namespace orv::cli::servers {

// `status [NAME] [--detailed]`; --detailed without a name has no effect.
Status show_status(const std::shared_ptr<db::Database>& db, const std::optional<std::string>& name,
                   bool detailed);
// The one-server probe of `status NAME`: any transport, stored counts.
Status show_server_status(const std::shared_ptr<db::Database>& db, std::string_view name);

Status show_tools_live(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool);
Status show_prompts(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool);
Status show_resources(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool);
Status capabilities(std::string_view name, db::Database& db, connection_pool::ConnectionPool& pool);

}  // namespace orv::cli::servers
