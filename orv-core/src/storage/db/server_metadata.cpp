// Rewriting a server's descriptive columns in one UPDATE.
#include "db/server_metadata.h"

#include "db/database.h"

namespace orv::db {

namespace {

// Updates a server's descriptive columns, turning tags and metadata into JSON text first. An
// absent field stays `nullopt` up to the UPDATE, where it keeps the stored value.
std::optional<std::string> compact(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  // The `replace` handler substitutes invalid UTF-8; the default one would throw.
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Status Database::update_server_metadata(std::string_view name, const ServerMetadataUpdate& update) {
  std::optional<nlohmann::json> tags;
  if (update.tags) tags = nlohmann::json(*update.tags);
  const std::optional<std::string> tags_text = compact(tags);
  const std::optional<std::string> metadata_text = compact(update.metadata);
  return with([&](Connection& c) -> Status {
    // COALESCE takes a NULL parameter as "keep", so no column can be reset to NULL here. An empty
    // tag list still overwrites, as "[]".
    auto n = c.execute(
        "UPDATE mcp_servers SET description = COALESCE(?2, description), "
        "install_method = COALESCE(?3, install_method), tags = COALESCE(?4, tags), "
        "metadata = COALESCE(?5, metadata) WHERE name = ?1",
        name, update.description, update.install_method, tags_text, metadata_text);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::db
