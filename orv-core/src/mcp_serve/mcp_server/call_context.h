// The "context" member that the tools/call dispatch adds to every object
// result: where the person is working (presence), what memory of the
// caller's vault says about the call's "query", and the workspace's standing
// context block for clients of the full profile.
//
// Each call reads the working folder, the repository, the workspace files
// and memory afresh; nothing is kept. Thread-safe as far as the databases
// are (their own locks serialise statements).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "memory_cache/search_with_cache.h"

namespace orv::mcp_server {

struct ServerContext;

// What the context is drawn from; the defaults are the process's own.
struct ContextSources {
  // The folder whose presence is detected; nothing: the process's working
  // folder (the empty path when it cannot be read).
  std::optional<std::filesystem::path> working_folder;
  // The search run when the prompt cache misses; empty: the daemon's search
  // over its socket. There is no search in this process: without a daemon
  // the memories are an empty list.
  memory_cache::MissSearch search;
};

// How many hits are searched before the vault filter, and how many memories
// the context keeps after it.
inline constexpr std::size_t kContextSearchedHits = 50;
inline constexpr std::size_t kContextMemories = 5;

// {"memories":[{"path","score","text"}…],"presence":{…},"workspace_summary":…}
// for a call with `query` ("" when the call has none), or nothing when the
// presence cannot be detected. The memories keep only chunks of the
// context's vault, at most 5, in search order, a score that is not finite
// as null; a blank query, a failed search, a vault that does not resolve
// or a profile other than "full" (whose transport never passes the context
// on) gives none. The workspace summary is the rendered block (limits 20000 a
// file, 24000 in all) for the "full" profile and when it renders, else "".
std::optional<nlohmann::json> call_context(const ServerContext& context, std::string_view query,
                                           const ContextSources& sources = {});

// Puts `context` under "context" when `result` is an object (replacing one
// already there); any other value is left as it is.
void attach_context(nlohmann::json& result, nlohmann::json context);

}  // namespace orv::mcp_server
