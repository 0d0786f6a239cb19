// Finding the newest Claude Code transcript of a project: Claude Code keeps
// one JSON Lines file per session in ~/.claude/projects/<project folder>,
// the folder named after the project's path. Only the file is found; nothing
// in it is read. The daemon's flush body and its periodic flush job take
// their Claude Code transcript from here.
//
// Reads $HOME and the file system afresh on each call; thread-safe while
// nothing changes the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orv::daemon {

// The folder name Claude Code gives a project: the root as text (bytes that
// do not decode become U+FFFD) with every "\", "/", ":", "_" and "." written
// "-"; every other character stays.
std::string claude_project_folder_name(const std::filesystem::path& project_root);

// The newest "*.jsonl" entry directly in ~/.claude/projects/<folder name> by
// modification time (among equal times, the first listed), or nothing. Only
// regular files of this user that are no links pass, by the transcript path
// check every transcript read goes through. Never fails: no home folder, no
// project folder, an unreadable listing or no match give nothing; a missing
// project folder says so on standard error under DEBUG.
std::optional<std::filesystem::path> find_claude_transcript(
    const std::filesystem::path& project_root);

}  // namespace orv::daemon
