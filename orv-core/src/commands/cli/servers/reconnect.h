// Bringing known servers back: `reconnect` and `reconnect-all` from the
// stored connection (headers, transport and the Docker-gateway kind kept),
// `update-config` with a new command and arguments (stored headers kept),
// and `import-servers` from an export document on standard input. Each ends
// in the shared connect-and-discover routine, one server after another.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

// One server of an import document: name, command, and the argument list as
// its stored JSON text.
struct ImportEntry {
  std::string name;
  std::string command;
  std::string args;
  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

// The export document (a JSON array of [name, command, args-text] triples,
// white space around it allowed). Any other shape is an error naming it.
Result<std::vector<ImportEntry>> parse_import_document(std::string_view text);

// An unregistered name prints "❌ Server not found: {name}" and fails with
// "Server not found: {name}".
Status reconnect(const std::shared_ptr<db::Database>& db, std::string_view name);

// Every active server in name order; a failed server is reported on its
// own line and the pass goes on. "orv-mac-control" is skipped off macOS. A
// stored "npx" starts the bundled copy under `install_root`.
Status reconnect_all(const std::shared_ptr<db::Database>& db, const std::filesystem::path& install_root);

Status update_config(const std::shared_ptr<db::Database>& db, std::string_view name, std::string_view command,
                     const std::vector<std::string>& args);

// Reads standard input, waiting at most `wait` for it to end (input that
// has not arrived by then counts as none).
Status import_servers(const std::shared_ptr<db::Database>& db,
                      std::chrono::milliseconds wait = std::chrono::seconds(10));
// The same over a document already read.
Status import_document(const std::shared_ptr<db::Database>& db, std::string_view input);

}  // namespace orv::cli::servers
