// The disclosure block of one vault for a query: the person's memories that
// belong to the vault and bear on the query, fenced by "⟦orv:context v1⟧" and
// "⟦/orv:context⟧", ready to be put in front of an outside AI surface; with
// the all-memory switch the search spans all memory, the items outside the
// vault are still listed (marked so) and the prompt selection is added.
// `mem context` prints it and the MCP server's topic tool returns it.
//
// Writes nothing. Runs on the caller's thread; the selection of the
// all-memory form starts its own search threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "prompt_select/select_prompt.h"
#include "util/error.h"

namespace orv::prompt_select {

inline constexpr std::string_view kContextOpen = "\u27e6orv:context v1\u27e7";
inline constexpr std::string_view kContextClose = "\u27e6/orv:context\u27e7";

struct VaultBlockRequest {
  std::string query;
  std::string vault;
  std::size_t limit = 8;
  std::filesystem::path memory_db;
  bool all_memory = false;
};

// The block's document: all_memory, bullets, chunk_ids, close, context,
// head, items, open, profile, selected, timing and vault. Fails with the
// search's error or when memory.db does not open. `search` defaults to the
// daemon's; `setup` is the prompt selection's (SelectionSetup::from_process()
// when its search is empty).
Result<nlohmann::json> vault_context_block(const VaultBlockRequest& request, const Search& search = {},
                                           const SelectionSetup* setup = nullptr);

// Offers one search row (or a member made a row) as an item: skipped
// (true) when it cleans to nothing or repeats a chunk id; false, and not
// added, when its text would bring the items past 6000 bytes.
bool add_vault_item(const std::unordered_set<std::string>& members, const nlohmann::json& row,
                    std::size_t& used_bytes, nlohmann::json& items, std::unordered_set<std::string>& seen_ids);

// "- {text}" of each item with a text; with all memory only the in-vault
// items.
std::vector<std::string> selected_bullets(const nlohmann::json& items, bool all_memory);

// The items' ids that are texts, in item order.
std::vector<std::string> item_chunk_ids(const nlohmann::json& items);

}  // namespace orv::prompt_select
