// Recognisers that pick one named thing out of a query: an MCP server, an
// Apify actor, a dataset id, a documentation library and its /owner/name id,
// and the search words of a documentation question. Each is a fixed
// vocabulary tried in a fixed order, a phrase that introduces the wanted
// word, and a fixed fallback, so every one returns some text. Pure;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::parameter_engine {

// A known server name contained in the lower-cased query (longer names
// tried before the names they contain), else the word after a word "add",
// "setup" or "install", else "example-mcp-server".
std::string extract_server_name(std::string_view query);

// "apify/" + the text after "apify/", or the text after "actor ", each up to
// the next space; else "apify/rag-web-browser".
std::string extract_actor_name(std::string_view query);

// The first word of at least 11 bytes made only of letters and digits, else
// "default_dataset_id".
std::string extract_dataset_id(std::string_view query);

// An id written after "use library /" or from the first "/" of the query,
// else the library table's id of extract_library_name, else "/name/name".
std::string extract_library_id(std::string_view query);

// The first of 49 framework, language and service names the lower-cased
// query contains, else the word after "use library", else "react".
std::string extract_library_name(std::string_view query);

// The lower-cased query without its question phrases ("how to", "what is",
// the Apify docs phrases, ...), trimmed; the query as given when nothing is
// left.
std::string extract_search_query(std::string_view query);

}  // namespace orv::parameter_engine
