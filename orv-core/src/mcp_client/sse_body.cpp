// Reading server-sent events: the whole-body reader and the incremental one.
#include "mcp_client/sse_body.h"

#include <nlohmann/json.hpp>

namespace orv::mcp_client {

Result<std::string> parse_sse_response(std::string_view) { return fail("not built"); }

void SseEventReader::feed(std::string_view, std::vector<SseEvent>&) {}
void SseEventReader::finish(std::vector<SseEvent>&) {}
void SseEventReader::line(std::string_view, std::vector<SseEvent>&) {}
void SseEventReader::dispatch(std::vector<SseEvent>&) {}

}  // namespace orv::mcp_client
