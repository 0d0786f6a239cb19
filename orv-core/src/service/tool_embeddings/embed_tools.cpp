#include "tool_embeddings/embed_tools.h"

#include "db/database.h"
#include "memory/embeddings.h"
#include "records/mcp_catalogue.h"

namespace orv::tool_embeddings {

namespace {

// Embeds `text` and stores it as one row; true when the row was written.
bool store_one(db::Database& database, std::string_view server_name, std::string_view tool_name,
               std::string_view source_type, std::string_view text) {
  auto vector = memory::embeddings::embed_single(text);
  if (!vector) return false;
  return database.insert_intent_embedding(server_name, tool_name, source_type, text, *vector)
      .has_value();
}

}  // namespace

std::size_t embed_server_tools(db::Database& database, std::string_view server_name,
                               const std::vector<records::Tool>& tools) {
  // A failed delete leaves the old rows beside the new ones until the next
  // refresh; the router reads both, which is better than none.
  (void)database.delete_tool_intent_embeddings(server_name);
  std::size_t stored = 0;
  for (const auto& tool : tools) {
    if (tool.name.empty()) continue;
    if (store_one(database, server_name, tool.name, "keyword", tool.name)) ++stored;
    if (tool.description && !tool.description->empty() &&
        store_one(database, server_name, tool.name, "description", *tool.description))
      ++stored;
  }
  return stored;
}

}  // namespace orv::tool_embeddings
