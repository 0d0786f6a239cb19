// What the hook answers of `context` and `mem prompt` share: the working
// folder, the agent insight's age limit, and the memory lines: one
// "- [path] text" line per hit, where a hit from a page, a document or a
// channel (scope "web", "doc:…" or "workbench:channel:…") carries its text
// inside the prompt hook's <untrusted_memory> fence, and the rules block
// that follows such lines once. Pure apart from reading the working folder
// and memory.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::memory {
struct SearchResult;
}

namespace orv::cli::context {

// The working folder, or the empty path when it cannot be read.
std::filesystem::path working_folder();

// How old an agent insight may be to be shown: the `[agent]` section's
// `insight_ttl_secs` of memory.toml, else 120 seconds.
std::uint64_t insight_ttl_secs();

// Whether a hit of `scope` is fenced in a hook answer.
bool is_fenced_scope(const std::optional<std::string>& scope);

// "- [<path>] <text>\n", with `text` fenced (and `fenced` set) when the
// hit's scope asks for it. `text` is the part of the hit's text to show.
std::string memory_line(const memory::SearchResult& hit, std::string_view text, bool& fenced);

// The rules block that reads the fences, without a line end.
std::string_view untrusted_rules();

}  // namespace orv::cli::context
