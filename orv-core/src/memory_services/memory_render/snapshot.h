// MEMORY.md on disk: storing a rendering without disturbing its readers, and
// the short fingerprint of a rendering's body. Both ignore the stamp line
// (the one beginning "<!-- rendered by"), so two renderings of the same
// memory count as equal. Thread-safe; concurrent writers each leave a whole
// file (the last rename wins).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::memory::render {

// Stores `content` as `dir`/MEMORY.md. When the file already holds the same
// body (stamp lines dropped, CRLF read as LF, a final line end optional) it
// is left as it is, its modification time renewed, and false comes back.
// Otherwise it is replaced atomically (util::write_file_atomically: a
// temporary name of this writer's own, flushed, renamed) and true comes
// back. The folder is not created. Error context: "write MEMORY.md snapshot".
Result<bool> write_memory_md(const std::filesystem::path& dir, std::string_view content);

// The first 16 lower-case hex digits of SHA-256 over the body lines of
// `rendered` joined with LF.
std::string render_body_hash(std::string_view rendered);

}  // namespace orv::memory::render
