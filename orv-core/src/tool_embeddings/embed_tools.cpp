#include "tool_embeddings/embed_tools.h"

#include "records/mcp_catalogue.h"

namespace orv::tool_embeddings {

// Stores nothing until the embedding of tool texts is wired in.
std::size_t embed_server_tools(db::Database&, std::string_view, const std::vector<records::Tool>&) {
  return 0;
}

}  // namespace orv::tool_embeddings
