// A server's tools as intent embeddings: the name of every tool as a
// "keyword" row and its description as a "description" row of
// `intent_embeddings`, so the semantic router can find the server by what
// its tools do. Rows of other kinds ("synthetic") are left alone.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orv::records {
struct Tool;
}
namespace orv::db {
class Database;
}

namespace orv::tool_embeddings {

// Replaces the server's keyword and description rows by embeddings of
// `tools`; returns how many rows were stored. A text that cannot be embedded
// or stored is skipped; never fails.
std::size_t embed_server_tools(db::Database& database, std::string_view server_name,
                               const std::vector<records::Tool>& tools);

}  // namespace orv::tool_embeddings
