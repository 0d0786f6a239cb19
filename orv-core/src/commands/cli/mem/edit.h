// `mem edit`: the MEMORY.md rendering opened in the person's editor; the
// lines they touched become pins, unpins, moves and rejections. The edit is
// applied only when the rendering did not change while they were editing;
// otherwise their text is kept in a conflict copy. The working and conflict
// copies are made exclusively (never through an existing name or link),
// mode 0600, under unique names in the temporary folder.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::memory::render {
struct EditCounts;  // memory_render/edit_ops.h
}

namespace orv::cli::mem {

// The editor to run: VISUAL when set (empty too), else EDITOR when set,
// else "vi".
std::string chosen_editor();

// The argument vector that runs `editor` on `file` through sh: the editor
// text is shell text, the path is handed over as "$1" so that no byte of it
// is read by the shell.
std::vector<std::string> editor_argv(const std::string& editor, const std::filesystem::path& file);

// "{} pinned", "{} removed", "{} marked wrong", "{} moved" for the counts
// that are not zero, in that order, joined with " · "; empty for none.
std::string edit_summary(const memory::render::EditCounts& counts);

// Creates `folder`/`stem`-XXXXXX.md (a fresh unique name, O_EXCL, mode 0600)
// holding `text`, and answers its path.
Result<std::filesystem::path> create_private_copy(const std::filesystem::path& folder, const std::string& stem,
                                                  std::string_view text);

// Renders memory.db (read-only) for `project`, lets the editor change a
// working copy, renders again and, when the body is the same, applies the
// operations of the diff (`dry_run`: prints them instead). Marks progress
// while the editor runs, so the process watchdog lets a long edit be.
Status edit(const std::filesystem::path& memory_db, const std::optional<std::string>& project, bool dry_run,
            std::ostream& out);

}  // namespace orv::cli::mem
