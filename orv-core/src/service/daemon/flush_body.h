// The daemon's blocking flush body: which transcript a flush at the end of
// an assistant session should read. When the hook event names a transcript
// or a session, the flush reads what it names; otherwise the newest Claude
// Code transcript of the project, else the newest Cursor agent transcript,
// else the flush chooses by itself (the prompt buffer).
//
// The finders and the flush reach the capture side through FlushBackend, so
// the choice is the same whatever stands behind it (the tests give it
// recording fakes); memory_flush_backend is the memory flush pass itself.
//
// Blocking; runs on the blocking side of the flush command. Thread-safe as
// far as the backend is.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::daemon {

// What the flush command hands the body.
struct FlushInput {
  std::string hook_text = "{}";  // the hook event as JSON text
  bool transcript_hint = false;  // the text mentions transcript_path or session_id
  std::filesystem::path root;    // the project folder
  std::shared_ptr<db::Database> memory_db;
};

// What the capture side offers the body.
struct FlushBackend {
  // The newest Claude Code transcript of a project, or nothing.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& root)>
      find_claude_code;
  // The newest Cursor agent transcript, or an error when there is none.
  std::function<Result<std::filesystem::path>()> find_cursor;
  // The flush on the hook data (null when the text did not parse), with no
  // transcript path of its own.
  std::function<Status(const std::shared_ptr<db::Database>&, const nlohmann::json& hook)> flush;
  // The flush of one transcript file.
  std::function<Status(const std::shared_ptr<db::Database>&, const std::string& path)> flush_text;
};

// The memory flush pass of the project at `root` (its orv-core.db is read
// for recorded sessions): the newest Claude Code transcript of the project
// (find_claude_transcript), the newest Cursor agent transcript, and the pass.
// A missing memory.db handle fails with "memory.db is not open in this
// daemon".
FlushBackend memory_flush_backend(const std::filesystem::path& root);

// Chooses the transcript and runs the flush; its result is the flush's,
// unchanged. Clears FLUSH_IN_PROGRESS as soon as the flush has returned.
Status flush_transcript(const FlushInput& input, const FlushBackend& backend);

}  // namespace orv::daemon
