// `mem profile`: the stored identity profile, or a fresh reflection pass
// (memory_render/reflection.h) stored and then shown.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "util/error.h"

namespace orv::cli::mem {

// Opens memory.db at `memory_db` read-write (its failure is the error).
// Without `regenerate`: the stored profile's text, or "(no profile yet —
// run `mem profile --regenerate`)"; with `json` {fact_count, profile,
// updated_at}, or {"profile": ""} when none is stored. With `regenerate`:
// the reflection over memory.toml's configuration (the defaults when it
// does not load); its text on `out` and "[profile] regenerated: {} fact(s)
// from {} source(s)" on `err`, or "(reflection produced no profile — is
// there any memory yet?)" for a blank one; with `json` {fact_count,
// profile, regenerated, source_count}. A failed reflection is the error as
// text; with `json` it is {error (its message without causes), regenerated:
// false} and success. JSON is printed indented by two spaces.
Status profile(const std::filesystem::path& memory_db, bool regenerate, bool json, std::ostream& out,
               std::ostream& err);

}  // namespace orv::cli::mem
