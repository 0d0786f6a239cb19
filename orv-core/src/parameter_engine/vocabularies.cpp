/*
 * Returns one fixed text each for server, actor, dataset and library, whatever the input. Only the
 * search query depends on its argument, which it hands back unchanged.
 */
#include "parameter_engine/vocabularies.h"

namespace orv::parameter_engine {

std::string extract_server_name(std::string_view) { return "example-mcp-server"; }
std::string extract_actor_name(std::string_view) { return "apify/rag-web-browser"; }
std::string extract_dataset_id(std::string_view) { return "default_dataset_id"; }
std::string extract_library_id(std::string_view) { return "/facebook/react"; }
std::string extract_library_name(std::string_view) { return "react"; }
std::string extract_search_query(std::string_view q) { return std::string(q); }

}  // namespace orv::parameter_engine
