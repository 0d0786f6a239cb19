// Paged catalogue listings; see list_pages.h.
#include "mcp_client/list_pages.h"

#include <string>

#include "util/json_instances.h"

namespace orv::mcp_client {

using json = nlohmann::json;

// An error on a later page discards the entries gathered so far, while reaching kMaxListPages
// returns them as a success.
Result<std::vector<json>> read_pages(const std::function<Result<json>(std::string_view, const json&)>& send,
                                     std::string_view method, const char* member, std::string_view missing) {
  std::vector<json> entries;
  json params = json::object();
  for (int page = 0; page < kMaxListPages; ++page) {
    auto result = send(method, params);
    if (!result) return fail(result.error());
    auto it = result->is_object() ? result->find(member) : result->end();
    if (!result->is_object() || it == result->end() || !it->is_array()) return fail(std::string(missing));
    // Moves the elements out of the page, which is read afterwards only for "nextCursor".
    for (auto& e : *it) entries.push_back(std::move(e));
    auto cursor = result->find("nextCursor");
    // A missing, null or otherwise non-string cursor marks the last page; an empty string still
    // counts as a cursor.
    if (cursor == result->end() || !cursor->is_string()) break;
    params = json{{"cursor", cursor->get<std::string>()}};
  }
  return entries;
}

}  // namespace orv::mcp_client
