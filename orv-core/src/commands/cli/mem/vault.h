// `mem vault`: hand management of vaults — the named rule sets that select
// which memory may be disclosed to another AI surface — and of their
// per-chunk include/exclude exceptions. Each sub-command runs one vault
// operation on memory.db and is turned into the text to print (lines, or
// one compact JSON line with --json). Nothing is printed here.
//
// Blocks on the database; keeps no state.
#pragma once

#include <filesystem>
#include <string>

#include "cli/commands/mem_groups.h"
#include "util/error.h"

namespace orv::memory::vaults {
struct Vault;
struct VaultRules;
struct VaultPreview;
}  // namespace orv::memory::vaults

namespace orv::cli::mem {

// The rules that create and update store: every list entry trimmed, empty
// ones dropped, order kept, hosts lower-cased; project and since_days as
// given; the two flags as given. An option left out is an empty rule, never
// "keep the stored one".
memory::vaults::VaultRules vault_rules_from_args(const cmd::mem_vault_cmd::Rules& args);

// The sub-command's output. `memory_db` is opened with Database::new_memory
// (its failure is the error, before any sub-command runs).
Result<std::string> vault(const std::filesystem::path& memory_db,
                          const cmd::MemVaultCommand& command);

// The printed forms, exposed for their tests. The vault record is
// {"id","name","rules","created_at"} in that order, the rules with their
// eight keys in declaration order.
std::string vault_record_json(const memory::vaults::Vault& vault);
std::string preview_text(const memory::vaults::VaultPreview& preview);

}  // namespace orv::cli::mem
