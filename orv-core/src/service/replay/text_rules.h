// The text rules shared by the replay pass and the replay arms: which part of
// a bootstrap injection is memory, how a memory block is taken out of (or
// swapped into) a recorded request, and which providers bill nothing.
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::replay {

// The "### MEMORY.md" section of a bootstrap injection: from that heading up
// to the next heading line that names a ".md" file (other headings belong to
// the section), trailing white space removed. Nothing without the heading,
// or when only the heading is left.
std::optional<std::string> memory_section(std::string_view text);

// Whether a provider name (trimmed, ASCII case folded) is one that bills
// nothing: orv, ollama, custom, script, llamacpp, lmstudio, heuristic.
bool is_local_provider(std::string_view name);

// `request` with the first occurrence of `block` replaced by `replacement`,
// then every "\n\n\n\n" and after that every "\n\n\n" made "\n\n". Nothing
// when `block` is empty or absent from `request`.
std::optional<std::string> swap_block(std::string_view request, std::string_view block,
                                      std::string_view replacement);

// `text` with its ASCII letters upper-cased (other bytes as they are): how a
// judge's keyword is found whatever case it was written in.
std::string ascii_upper(std::string_view text);

}  // namespace orv::replay
