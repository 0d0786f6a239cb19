// `mem test-extract`: one extraction of memory bullets from a JSON Lines
// transcript, shown and never stored — for trying a provider or a prompt.
#pragma once

#include <string_view>

namespace orv::cli::mem {

// Reads the transcript's turns (none when it does not read), says the
// settings on standard error ("config_path: …" only when memory.toml
// exists, "extraction_provider: …", "messages_from_stdin: {turns}"), asks
// the extractor and prints "bullets: {n}" and one "- {bullet}" line each.
// A failed extraction says "extract error: {causes}" on standard error and
// returns false; the caller ends the process with exit code 1.
bool test_extract(std::string_view transcript);

}  // namespace orv::cli::mem
