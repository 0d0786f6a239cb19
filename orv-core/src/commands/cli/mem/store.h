// `mem store`: a fact from an outside caller (the memory MCP server, any
// model's tool) appended to this month's store file
// `memory/imports/mcp/store-YYYY-MM.md` and indexed at once under the scope
// "import:mcp".
//
// The text cannot steer where it lands: it is sanitised, its white space
// collapsed and its meta separators defused, so no stored fact names its
// own principal, project or page; a tag or project that could break out of
// its token is refused. Appends take the file's lock, so two stores of one
// month write the header once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::memory::import {
struct FlaggedLine;
}

namespace orv::cli::mem {

struct StoreRequest {
  std::string text;
  std::optional<std::string> tag;
  std::optional<std::string> project;
  std::optional<std::string> url;
  bool json = false;
};

struct StoreOutcome {
  std::string path;  // the store file's key, "memory/imports/mcp/store-YYYY-MM.md"
  std::string fact;  // the fact text as written (without tag and tokens)
  std::optional<std::string> page;
  std::uint64_t chunks_indexed = 0;
  std::vector<std::string> flagged;  // "{line}: {text}" of each line sanitize flagged
};

// The header line above the entries of a store file.
inline constexpr std::string_view kStoreHeader = "## Stored via MCP (import:mcp)";

// The one line of an entry (without its line end): "- ", the meta tokens
// ("project:{}" then "page:{}", each when given) and " | " when there are
// any, then "[TAG] " (the tag upper-cased) when given and the fact. A fact
// that would otherwise sit in the entry's meta header and holds a meta
// marker ("scope:", "principal:", ...) is put behind "scope:import:mcp | ",
// the scope the store file gives its chunks anyway, so it is read as text.
std::string store_entry(std::string_view fact, std::optional<std::string_view> tag,
                        std::optional<std::string_view> project, std::optional<std::string_view> page);

// Stores the fact of `request` (its `json` is not used) under `workspace`
// and indexes it into memory.db at `memory_db`, writing nothing to standard
// output. A provisional key that cannot be written is a notice on `err`.
// Refusals, before anything is written: a bare tool invocation ("mem store
// refused: text is a bare tool invocation (tool-fiction), not a fact"); a
// tag or project holding white space, "[", "]" or "|"; a text empty after
// sanitising ("nothing to store — text was empty after sanitizing").
Result<StoreOutcome> store_fact(const std::filesystem::path& memory_db, const StoreRequest& request,
                                const std::filesystem::path& workspace, std::ostream& err);

// The command: store_fact, then its line ("stored (scope import:mcp) → ...")
// or JSON answer on `out`; a tool-fiction refusal with `json` first answers
// the guard's JSON on `out`.
Status store(const std::filesystem::path& memory_db, const StoreRequest& request,
             const std::filesystem::path& workspace, std::ostream& out, std::ostream& err);

}  // namespace orv::cli::mem
