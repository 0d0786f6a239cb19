// Prompt and resource catalogues of HttpMCPConnection. Both listings read
// every page and never fail: a failed exchange or an answer without its
// array gives the empty list, as it does over stdio.
#include "mcp_client/http_connection.h"

#include "mcp_client/list_pages.h"
#include "mcp_client/stdio_connection.h"
#include "records/mcp_catalogue.h"
#include "util/json_instances.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

template <typename Record>
std::vector<Record> read_catalogue(HttpMCPConnection& c, std::string_view method, const char* member,
                                   Record (*from_wire)(const json&)) {
  std::vector<Record> records;
  auto send = [&c](std::string_view m, const json& params) { return c.send_request(m, params); };
  if (auto entries = read_pages(send, method, member, "")) {
    for (const auto& e : *entries) records.push_back(from_wire(e));
  }
  return records;
}

}  // namespace

Result<std::vector<Prompt>> HttpMCPConnection::list_prompts() {
  return read_catalogue<Prompt>(*this, "prompts/list", "prompts", &prompt_from_wire);
}

Result<std::vector<Resource>> HttpMCPConnection::list_resources() {
  return read_catalogue<Resource>(*this, "resources/list", "resources", &resource_from_wire);
}

}  // namespace orv::mcp_client
