// `mem context`: the marker-fenced block of the person's memory that fits a
// topic, limited to what the disclosure allows. The owner's vaults go
// through the vault context block; a circle or another principal gets a
// block built here from a search of that principal's own rows.
//
// Runs on the command's thread; the search is the daemon's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "daemon_search/search_via_daemon.h"
#include "hosts/disclosure.h"
#include "prompt_select/select_prompt.h"
#include "util/error.h"

namespace orv::cli::mem {

// The header of a principal's block.
inline constexpr std::string_view kCircleHeader =
    "What this circle has shared (its own memory, not any one member's):";

struct ContextRequest {
  std::string query;
  hosts::DisclosureDecision decision;
  std::size_t top_k = 8;
  std::filesystem::path memory_db;
  bool json = false;
  bool all_memory = false;
};

// "--host {quoted host} is not a host id or website" for a host that begins
// with "-" or holds a control character (below 32, or 127 to 159).
Status check_host_value(std::string_view host);

// With `json` the document indented by two; else its "context" when that
// is a non-empty text, or "(no memory matched '{query}')".
void print_context_document(const nlohmann::json& document, std::string_view query, bool json);

// The vault context block of `vault`, printed as print_context_document
// does; its error unchanged.
Status vault_context(std::string_view query, std::string_view vault, std::size_t limit,
                     const std::filesystem::path& memory_db, bool json, bool all_memory,
                     const prompt_select::Search& search = {});

// A principal's document from its search rows: a bullet per row that
// cleans to text (cut to 280 characters) until the texts would pass 6000
// bytes; bullets, chunk_ids, context, items, principal and tier "circle".
nlohmann::json principal_document(std::string_view principal, const daemon_search::SearchRows& rows);

// The document of a disclosure of nothing, with its reason.
nlohmann::json nothing_document(std::string_view reason);

// The command: by the disclosure's kind a vault block (everything is the
// vault "portable"), the nothing document without a search, or a
// principal's block. Fails with the search's error.
Status context(const ContextRequest& request, const prompt_select::Search& search = {});

}  // namespace orv::cli::mem
