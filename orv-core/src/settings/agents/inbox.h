// The agent's inbox: <root>/.orv/agent/inbox.jsonl, one {"ts","prompt"}
// object a line, that an optional agent process reads to observe the
// person's prompts. The file is created with mode 0600. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

namespace orv::agent {

// Appends the prompt with the current UTC time (RFC 3339, "+00:00"). An inbox
// larger than 102,400 bytes is emptied first. Failures are ignored.
void append_inbox(const std::filesystem::path& root, std::string_view prompt);

}  // namespace orv::agent
