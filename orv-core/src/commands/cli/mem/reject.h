// `mem reject`: deletes imported or captured memory, by a text snippet or by
// one chunk id, and strips the removed chunks' source lines from the memory
// files before the deletion commits, so that no sync brings them back and
// nothing is reported that was not done. Native memory is never deleted.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

struct RejectRequest {
  std::optional<std::string> snippet;   // the positional SNIPPET
  std::optional<std::string> chunk_id;  // --chunk-id; wins over the snippet
  bool json = false;
};

// Refusals, each the command's error: "--chunk-id is empty"; "snippet too
// short (min 6 chars) — refusing a broad delete" (a trimmed snippet under 6
// bytes); "chunk {id} is not import/capture-scoped — reject only removes
// imported or captured memory" (also on `err`, after the JSON refusal on
// `out` with `json`). Otherwise opens (creating) memory.db at `memory_db`,
// removes, strips the files under `workspace` and prints "rejected: removed
// {n} import/capture chunk(s)", or {"files_cleaned","ok","removed"}, on `out`.
Status reject(const std::filesystem::path& memory_db, const RejectRequest& request,
              const std::filesystem::path& workspace, std::ostream& out, std::ostream& err);

}  // namespace orv::cli::mem
