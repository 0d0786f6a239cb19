// The prompt buffer: `.prompt_buffer` in the workspace folder, one compact
// JSON object a line ({"content","project","role","scope"}, keys in that
// order), collecting the person's prompts between two memory flushes.
//
// Every writer (an append with its cut-back, the clears) holds an exclusive
// flock on `.prompt_buffer.lock` beside it for its one short file operation,
// waiting at most 1 s; an append that cannot get the lock in that time still
// goes ahead as one append-mode write of its whole line. Rewrites go through
// the atomic-write helper, so a reader sees the old file or the new one. The
// buffer is created with mode 0600. Nothing is cached: every call finds the
// path again and opens, reads or writes and closes the file. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory_flush {

// <workspace>/.prompt_buffer, the workspace being `workspace_root` of the
// memory configuration (all defaults when it does not load).
std::filesystem::path prompt_buffer_path();

// <workspace>/.prompt_buffer.lock, the lock every writer of the buffer takes.
std::filesystem::path prompt_buffer_lock_path();

// Appends one record of the trimmed prompt, with the scope and the project
// when given and not empty. A blank prompt writes nothing; a prompt equal
// (after trimming) to the content of the last non-blank line is skipped. A
// file of 64,001 bytes or more is first cut back to at most its last 32,000
// bytes in whole lines. Never fails: a failed append prints
// "[mem flush] WARNING: failed to append prompt to buffer ({path}): {error}"
// on standard error.
void append_prompt_buffer(std::string_view prompt, std::optional<std::string_view> scope,
                          std::optional<std::string_view> project);

// Every line that parses as JSON (of any type), in file order; blank and
// unparsable lines are skipped. Empty when the file is missing or unreadable.
std::vector<nlohmann::json> read_prompt_buffer();

// Empties the buffer (creating it when missing). A failure prints
// "[mem flush] WARNING: failed to clear prompt buffer: {error}".
void clear_prompt_buffer();

// What one read of the buffer saw, so that a later clear removes exactly
// that and keeps what was appended after it.
struct PromptBufferRead {
  std::vector<nlohmann::json> entries;  // as read_prompt_buffer gives them
  std::string bytes;                    // the file's bytes at the read
  bool existed = false;                 // the file was there and readable
  dev_t device = 0;                     // identity of the file read, to see
  ino_t inode = 0;                      // whether it was rewritten since
};

// Reads the buffer under its lock (a read without the lock when it cannot be
// taken within 1 s).
PromptBufferRead read_prompt_buffer_snapshot();

// Under the buffer's lock, removes from the buffer the records of `read` and
// keeps every record appended after that read, also when a cut-back rewrote
// the file in between. When the lock cannot be taken within 1 s the buffer
// is left as it is (a later flush sees the records again) and the clear's
// warning is printed.
void clear_prompt_buffer_read(const PromptBufferRead& read);

// The prompt of an assistant's hook payload: its "prompt" when that is a
// string that is not blank after trimming, else its "content" on the same
// terms, else none. The text comes back untrimmed.
std::optional<std::string> hook_prompt_text(const nlohmann::json& payload);

// True when `text` holds one of the system's own extraction prompts ("You
// are extracting durable memories", "Extract durable memories as bullet
// points", "Output ONLY bullet points") coming back through a hook: such a
// prompt is never buffered or recorded.
bool is_extraction_prompt(std::string_view text);

// A prompt hook's event at the buffer.
struct BufferedHookPrompt {
  std::optional<std::string> text{};  // the event's prompt without its reminder blocks
  bool buffered = false;              // false for none and for an extraction prompt
};

// The prompt of a hook event (`hook_prompt_text`) with its reminder blocks
// removed, appended to the buffer and to the agent inbox of `folder`,
// unless it is an extraction prompt. The hooks' fallbacks that run without
// the daemon share it.
BufferedHookPrompt buffer_hook_event(const nlohmann::json& event, const std::filesystem::path& folder);

// The distinct scopes of buffer entries: the "scope" of every entry that is
// an object holding a string there, except "" and exactly "web".
std::set<std::string> prompt_scopes(std::span<const nlohmann::json> entries);

}  // namespace orv::memory_flush
