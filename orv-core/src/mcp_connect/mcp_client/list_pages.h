// Reading a paged catalogue listing (tools/list, prompts/list,
// resources/list): one request per page, following "nextCursor", shared by
// the transports. Pure apart from the requests it makes through its caller.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_client {

// The maximum number of pages a listing follows.
inline constexpr int kMaxListPages = 100;

// Sends `method` through `send` (the first page with empty params, each
// further one with {"cursor": <the last page's "nextCursor">}) until a page
// carries no string "nextCursor" or kMaxListPages pages are read, and gives
// the elements of every page's `member` array in order. Fails with the
// exchange's error, or with `missing` when a page has no such array.
Result<std::vector<nlohmann::json>> read_pages(
    const std::function<Result<nlohmann::json>(std::string_view, const nlohmann::json&)>& send,
    std::string_view method, const char* member, std::string_view missing);

}  // namespace orv::mcp_client
