// The agent's outbox, <root>/.orv/agent/outbox.md: text an optional agent
// process leaves for the assistant, delivered once with the next prompt and
// dropped unseen when its "<!-- ts:… -->" stamp is too old. The file is not
// locked: text the agent adds between the read and the emptying is lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orv::agent {

// The outbox text without its stamp lines, trimmed, or nothing. Every read
// that delivers text or finds it older than `max_age_secs` empties the
// file; a blank outbox is left as it is.
std::optional<std::string> read_outbox(const std::filesystem::path& root,
                                       std::uint64_t max_age_secs);

}  // namespace orv::agent
