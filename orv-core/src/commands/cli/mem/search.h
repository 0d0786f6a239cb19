// `mem search`: what a host and a principal may be shown of a memory search,
// as text rows or one JSON document. The disclosure decides the road: nothing
// (no search at all), a principal's own rows, or the owner's rows, whole or
// within a vault.
//
// Blocks on the daemon's search; keeps no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::hosts {
struct DisclosureDecision;
}

namespace orv::cli::mem {

struct SearchOptions {
  std::string query;
  std::size_t top_k = 10;
  std::optional<std::string> project;
  bool include_archived = false;
  std::optional<std::string> as_of;
  bool json = false;
};

// The text to print (ending in a line feed), or the search's error.
Result<std::string> search(const SearchOptions& options, const hosts::DisclosureDecision& decision,
                           const std::filesystem::path& memory_db);

// The JSON answer of a failed `mem search --json`: {"error": the error with
// its causes, "ok": false} on one line, with a line feed.
std::string search_failure_json(const Error& error);

}  // namespace orv::cli::mem
