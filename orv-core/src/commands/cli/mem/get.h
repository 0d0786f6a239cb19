// `mem get`: memory read back by chunk id, by file path or by path prefix,
// for the person and for the memory MCP server.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// Opens memory.db at `memory_db` as a read-only snapshot (writable when
// that fails; that failure is the error) and prints the chunks `key`
// names (memory::record_ops::get_chunks) on `out`: per chunk "[{scope}]
// {path}", its text and an empty line, or "no memory found for '{key}'";
// with `json` {"count","results"} (rows as id, path, scope, text). A chunk
// without a scope shows "[]" and null.
Status get(const std::filesystem::path& memory_db, std::string_view key, bool json, std::ostream& out);

}  // namespace orv::cli::mem
