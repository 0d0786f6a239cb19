// The memory files that curating commands rewrite: finding the workspace
// folder, turning a chunk's path key into the file it names, the one safe
// rewrite of such a file, and the strip of removed chunks' source lines.
//
// A rewrite never leaves a half-written file (temporary file and rename) and
// never loses a line appended by another writer between its read and its
// rename. Thread-safe; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "memory/row_records.h"
#include "util/error.h"

namespace orv::cli::mem {

// The workspace folder in which the memory files ("memory/...") live:
// `workspace_root` of memory.toml, or of the defaults when the file cannot
// be loaded (its loader has already said why). Opens no database.
std::filesystem::path workspace_root_from_config();

// The file a chunk's path key names under `workspace`, with links resolved.
// The key must be relative, hold no ".." component, and lead (after its
// links) to a path inside the workspace; anything else fails with
// "refusing to rewrite {key}: not a path inside the workspace {workspace}".
// The file need not exist.
Result<std::filesystem::path> resolve_memory_file(const std::filesystem::path& workspace,
                                                  std::string_view key);

// The new text of a file given its current text, or none to leave it as
// it is. Called again with the new current text when the file changed
// under the rewrite, so it must not keep state between calls.
using TextEdit = std::function<std::optional<std::string>(std::string_view current)>;

enum class RewriteOutcome {
  Rewritten,  // the new text replaced the file
  Unchanged,  // the edit left the text as it was; nothing written
  Missing,    // no file at the path; nothing written
};

// Reads `file`, applies `edit` and replaces the file with the result
// through a temporary file and a rename (its mode carried over). Just before
// the rename the file is read again: when it changed since the first read
// (another writer appended, say) the temporary file is dropped and the
// whole step runs once more on the new text; a second change fails with
// "{file} changed while it was being rewritten". Read and write failures
// are the error ("read {file}" / the atomic writer's "writing {file}").
Result<RewriteOutcome> rewrite_memory_file(const std::filesystem::path& file, const TextEdit& edit);

// The text of a memory file without the source lines of `removed` chunks
// of that file, or none when no line goes. A line goes when its content
// (trimmed, every leading "- " removed, trimmed again) is at least 6 bytes
// long and either the line holds `snippet` or one of `removed_texts` holds
// the content. A text that loses lines comes back with "\n" endings and one
// final "\n" ("\r\n" endings become "\n").
std::optional<std::string> without_source_lines(std::string_view text,
                                                std::span<const std::string> removed_texts,
                                                std::optional<std::string_view> snippet);

// Removes the source lines of `removed` chunks from their memory files
// under `workspace`, so that the next sync of the memory folder cannot
// bring them back. Only path keys beginning "memory/" are files; others are
// left alone, and so is a file that no longer exists. Answers the number of
// files rewritten. The first file that cannot be rewritten (a key outside
// the workspace, a read or write failure) ends the strip with "could not
// rewrite {key}" over the cause; files rewritten before it stay rewritten.
Result<std::uint64_t> strip_source_lines(std::span<const memory::RemovedChunk> removed,
                                         std::optional<std::string_view> snippet,
                                         const std::filesystem::path& workspace);

}  // namespace orv::cli::mem
