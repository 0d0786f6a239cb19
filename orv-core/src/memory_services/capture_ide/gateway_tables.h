// The gateway console's conversation tables as the IDE capture writes them:
// `gateway_conversations` and `gateway_messages` in the console's gateway.db,
// and the console's `projects` for the project of a captured folder.
//
// The console creates and owns that file. This layer opens an existing file
// read-write and never creates it, nor creates, alters or drops a table;
// it only inserts conversation and message rows and refreshes a
// conversation's updated_at (and a project id it lacked). A GatewayDb is one
// connection and is not synchronised: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite/sqlite.h"
#include "util/error.h"

namespace orv::capture_ide {

// One row of `gateway_conversations` as the capture writes it.
struct GatewayConversation {
  std::string id;
  std::string title;
  std::string source;
  std::optional<std::string> project_id;
};

// One row of `gateway_messages`; without created_at the row gets the
// database's CURRENT_TIMESTAMP.
struct GatewayMessage {
  std::string conversation_id;
  std::string role;
  std::string content;
  std::optional<std::string> created_at;
};

// "gateway.db not found at <path> — start the gateway once so its schema exists"
std::string gateway_missing_text(const std::filesystem::path& path);

class GatewayDb {
 public:
  // Opens the existing file at `path` read-write, waiting up to 5 seconds on
  // a lock. A file that is not there fails with gateway_missing_text; an
  // open that fails, with "open gateway.db rw at <path>" over its cause.
  static Result<GatewayDb> open(const std::filesystem::path& path);

  GatewayDb(GatewayDb&&) = default;
  GatewayDb& operator=(GatewayDb&&) = default;

  // Runs `body` inside BEGIN IMMEDIATE … COMMIT. When `body` fails, or the
  // commit does, everything it wrote is rolled back and the failure is
  // returned.
  Status transaction(const std::function<Status()>& body);

  // Inserts the conversation, with created_at and updated_at set to
  // CURRENT_TIMESTAMP. A row with that id keeps its title, source and
  // created_at; its updated_at becomes CURRENT_TIMESTAMP and its project_id
  // is set only while it is NULL (a recorded project is never replaced).
  Status upsert_conversation(const GatewayConversation& conversation);

  // Appends one message row and returns its row id. The content is written
  // as given (the caller strips what must not be stored).
  Result<std::int64_t> insert_message(const GatewayMessage& message);

  sqlite::Connection& connection() { return conn_; }

 private:
  explicit GatewayDb(sqlite::Connection conn) : conn_(std::move(conn)) {}
  sqlite::Connection conn_;
};

// The id of the console project whose root holds `folder`, looked up in the
// gateway.db under `memory_root` through project_map's cache; nothing when
// none does, the file is missing or ORV_IDE_PROJECT_MAP is "0".
std::optional<std::string> project_id_for_folder(const std::filesystem::path& memory_root,
                                                 std::string_view folder);

}  // namespace orv::capture_ide
