// The MCP inspector's server configuration, written from orv-core.db: one
// JSON object listing every registered server's command and arguments under
// "mcpServers", in a private temporary file that lives exactly as long as
// its InspectorConfig.
//
// The file holds every server's command line, so it is created 0600 (never
// readable by other users, even for a moment) and removed when the
// InspectorConfig is dropped. Move-only; not synchronised.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::inspector_launch {

class InspectorConfig {
 public:
  InspectorConfig(InspectorConfig&& other) noexcept;
  InspectorConfig& operator=(InspectorConfig&& other) noexcept;
  InspectorConfig(const InspectorConfig&) = delete;
  InspectorConfig& operator=(const InspectorConfig&) = delete;
  // Closes and deletes the file.
  ~InspectorConfig();

  // The full path of the file.
  const std::string& path() const { return path_; }
  // How many servers the file lists.
  std::size_t server_count() const { return server_count_; }

 private:
  friend Result<InspectorConfig> config_from_database(db::Database& db);
  InspectorConfig(std::string path, int fd, std::size_t server_count);
  void release();

  std::string path_;
  int fd_ = -1;
  std::size_t server_count_ = 0;
};

// Reads every registered server (name order) and writes
// {"mcpServers":{<name>:{"args":[...],"command":...,"env":{}}}}, pretty
// printed with two spaces and a line feed after it, to a new file named
// ".tmp" and six random characters in the system's temporary folder. A
// server whose stored arguments are not a JSON array of texts fails the
// whole configuration, as do database and file errors.
Result<InspectorConfig> config_from_database(db::Database& db);

}  // namespace orv::inspector_launch
