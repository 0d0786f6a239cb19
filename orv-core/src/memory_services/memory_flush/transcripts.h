// The conversation records a flush can read, turned into one list of
// messages: a coding assistant's JSON Lines transcript (Claude Code and
// Cursor write these), the newest Cursor agent transcript of this computer,
// and a conversation session recorded in the core database.
//
// A message is a JSON object with the strings "role" and "content", and,
// when read from a transcript, "created_at" (empty when the line had none).
// Roles are kept as the source wrote them. Lists keep the source's order.
//
// Reads the file system and the environment ($HOME) afresh on each call;
// thread-safe while nothing changes the environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_flush {

// How much of the end of a transcript file is read: only its recent
// messages are used, so a long session costs no more than this.
inline constexpr std::uintmax_t kTranscriptTailBytes = 8ull << 20;

// The text of one content block of a message: a copy of its "text" when its
// "type" is the string "text" and its "text" is a string; nothing otherwise
// (a value that is not an object included).
std::optional<std::string> content_block_text(const nlohmann::json& block);

// The messages of a JSON Lines transcript. Never fails: lines that are
// blank, not JSON, without a role or without text are skipped.
std::vector<nlohmann::json> read_transcript_turns(std::string_view text);

// The newest Cursor agent transcript,
// `$HOME/.cursor/projects/<project>/agent-transcripts/<id>/<id>.jsonl`, by
// modification time (the first listed wins a tie). Errors: "No home
// directory", "No ~/.cursor/projects", "read_dir: …", "entry: …", "No Cursor
// agent transcript found".
Result<std::filesystem::path> find_cursor_transcript();

// A transcript path as a caller or a hook payload gives it, with a leading
// "~" expanded to the home folder.
std::filesystem::path expand_transcript_path(std::string_view path);

// The text of a transcript file: refused unless it passes the transcript
// path check (a regular file of this user under the assistants' transcript
// folders); of a file longer than kTranscriptTailBytes only the last
// kTranscriptTailBytes are read, and the partial line they start with is
// dropped; text that is not valid UTF-8 is an error.
Result<std::string> read_transcript_file(const std::filesystem::path& path,
                                         const std::filesystem::path& own_folder = {});

// The messages of a recorded conversation session (`session_id`, else the
// most recently started session): per entry the user query, then the AI
// response, each only when not blank. Every database failure, and no
// session at all, gives an empty list.
std::vector<nlohmann::json> session_messages(db::Database& core,
                                             std::optional<std::string_view> session_id);

}  // namespace orv::memory_flush
