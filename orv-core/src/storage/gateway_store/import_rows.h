// The imported conversations already in gateway.db: reading their messages
// in rowid order past a watermark (the import extractor's batches) and
// deleting every conversation of one import source (import undo). Both
// open the file without creating it and wait up to 5 seconds for the
// console's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::gateway_store {

// <project>/MCP-servers/orv-console/gateway.db, the console's file of a
// project (computed only).
std::filesystem::path project_gateway_db(const std::filesystem::path& project);

// "import:{source}:%" with the source's own "%", "_" and "\" escaped (for
// `LIKE ?1 ESCAPE '\'`): the ids of the source's imported conversations.
std::string import_conversation_pattern(std::string_view source);

// Deletes the messages and then the conversations of `source`'s imported
// conversations in one transaction; answers the conversations deleted. A
// gateway.db that does not exist answers 0 and is not created. An open,
// lock or statement failure is the error, with nothing deleted.
Result<std::size_t> delete_import_conversations(const std::filesystem::path& gateway_db,
                                                std::string_view source);

// One message of an imported conversation, as stored.
struct ImportMessageRow {
  std::int64_t id = 0;  // gateway_messages rowid
  std::string conversation_id;
  std::string role;
  std::string content;
  std::string created_at;

  bool operator==(const ImportMessageRow&) const = default;
};

// At most `limit` messages of `source`'s imported conversations whose id is
// above `after_id`, by id. The file is opened read-only; a missing file is
// the error "gateway.db not found at {path}".
Result<std::vector<ImportMessageRow>> import_messages_after(const std::filesystem::path& gateway_db,
                                                            std::string_view source,
                                                            std::int64_t after_id, std::size_t limit);

}  // namespace orv::gateway_store
