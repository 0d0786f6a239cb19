// Builders of the nested `mem` groups: each takes the command that the `mem`
// tree created and returns it with the group's sub-commands appended.
#pragma once

namespace orv::cli {

class Command;

Command add_mem_library_verbs(Command library);
Command add_mem_contradictions_verbs(Command contradictions);
Command add_mem_dedup_verbs(Command dedup);
Command add_mem_entities_verbs(Command entities);
Command add_mem_vault_verbs(Command vault);

}  // namespace orv::cli
