// `mem export`: memory handed on either as a pack (.zip) that another install
// takes in with `mem import pack`, or as the paste digest for another
// assistant's memory box. This is the command's front: it picks the form, the
// output place and the options; the pack writer and the digest builder live
// beside the memory store.
//
// Blocks on the database and the file writes; keeps no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

enum class ExportForm { Pack, ClaudePaste };

// The form a --format text names once trimmed and lower-cased: "pack" and
// "zip", "claude-paste", "claude" and "paste"; anything else fails with
// "unknown export format '{normalised}' — expected: pack | claude-paste".
Result<ExportForm> export_form(std::string_view format);

// The pack written when no --out is given: "orv-memory-pack.zip" in the
// workspace, or with a vault "orv-vault-{name}.zip", each space of the name
// turned into "-".
std::filesystem::path default_pack_path(const std::filesystem::path& workspace,
                                        const std::optional<std::string>& vault);

struct ExportRequest {
  std::string format;
  std::optional<std::filesystem::path> out;
  std::optional<std::string> project;  // pack only
  std::size_t budget = 0;              // claude-paste only, in characters
  bool include_imports = false;        // pack only
  std::optional<std::string> vault;    // pack only
};

// Runs the export on the memory.db at `memory_db` for the workspace of
// memory.toml and returns what goes to standard output: the pack's summary
// line, the "wrote {n} chars → {path}" line, or (claude-paste without --out)
// the digest exactly, with no line end added. A digest written to --out
// replaces that file whole (a link there keeps pointing at it); its folder
// must exist. "--vault is pack-only for now (claude-paste vault digests are
// a follow-on)" comes before any digest is built.
Result<std::string> export_memory(const std::filesystem::path& memory_db,
                                  const ExportRequest& request);

}  // namespace orv::cli::mem
