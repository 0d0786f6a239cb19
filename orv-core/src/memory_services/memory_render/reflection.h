// The identity-profile reflection: the LLM distils a short first-person
// "who I am" profile from the highest-signal memories, and it is stored as
// the one row of memory_profile (memory_render/profile_store.h). Each
// statement locks the memory Database on its own and the LLM call runs
// without the lock, so rebuilds may overlap; the last store wins. A failed
// rebuild leaves the stored profile as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::reflection {

struct ReflectionOutcome {
  std::string profile;  // the kept lines joined by LF
  std::uint64_t fact_count = 0;
  std::uint64_t source_count = 0;  // candidates sent to the LLM
};

// The user text of the LLM call: the fixed lead-in, an empty line, then one
// "- {text}" line per candidate, its line breaks turned into blanks.
std::string reflection_prompt(const std::vector<std::string>& candidates);

// The profile lines kept from the LLM's answer, in order: each line trimmed;
// a leading "- " or "* ", or else "{digits}. " / "{digits}) ", taken off
// with the white space after it; blank lines and "#" lines skipped; reading
// stops once 16 lines are kept or when a line would take the kept bytes
// (line feeds not counted) above 1500.
std::vector<std::string> profile_lines(std::string_view answer);

// Rebuilds the profile from up to 120 candidates. No candidate: an empty
// outcome, nothing asked or stored. An answer with no usable line fails
// ("reflection LLM call" over "no usable profile line in the answer") and
// keeps the stored profile. Error contexts name the step: "create
// memory_profile table", "select profile candidates", "reflection LLM
// call", "store profile".
Result<ReflectionOutcome> reflect_profile(db::Database& memory_db,
                                          const config::memory_config::MemoryConfig& config);

// The periodic rebuild: memory.toml's configuration (the defaults when it
// cannot be read), then reflect_profile; on standard error "[reflection]
// non-fatal: {}" for a failure and "[reflection] profile updated: {}
// fact(s) from {} source(s)" when facts were stored.
void reflection_step(db::Database& memory_db);

// The rebuild after a pin: as reflection_step, but it reports only when
// DEBUG is set ("[reflection] post-pin regen skipped: {}", "[reflection]
// regenerated after a pin: {} fact(s)"). How often it runs is the caller's.
void regen_after_pin(db::Database& memory_db);

}  // namespace orv::memory::reflection
