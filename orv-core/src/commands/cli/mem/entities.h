// `mem entities`: the hand control of the entity layer — scan, relations,
// list, page, lookup and clear — each run on memory.db and turned into the
// text to print (lines or JSON, ending in a line feed). Nothing is printed
// here: the caller prints the text once the operation has returned.
//
// Blocks on the database and, for scan and relations, on the LLM calls made
// inside those operations; keeps no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/mem_groups.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory::entities {
struct EntityListItem;
struct EntityPage;
struct NameLookup;
struct RankedEntity;
}  // namespace orv::memory::entities

namespace orv::cli::mem {

// A comma-separated kinds option: pieces trimmed, empty ones dropped (an
// empty result stands for the default kinds).
std::vector<std::string> split_kinds(std::string_view kinds);

// The sub-command's output. `memory_db` is opened with Database::new_memory
// (its failure is the error); `core` is the project's orv-core.db as the
// dispatch opened it, read by `page` only (null: the open loops stay
// unmeasured).
Result<std::string> entities(const std::filesystem::path& memory_db, db::Database* core,
                             const cmd::MemEntitiesCommand& command);

// The printed forms, exposed for their tests.
std::string list_text(const std::vector<memory::entities::EntityListItem>& rows);
std::string ranked_text(const std::vector<memory::entities::RankedEntity>& rows);
std::string page_text(const memory::entities::EntityPage& page);
std::string lookup_text(const std::vector<memory::entities::NameLookup>& hits);
// {"hits":[{"facts":[…],"name":…,"resolved":…}]}, keys sorted, one line.
std::string lookup_json(const std::vector<memory::entities::NameLookup>& hits);

}  // namespace orv::cli::mem
