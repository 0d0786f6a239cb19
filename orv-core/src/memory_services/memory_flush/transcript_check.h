// The check a hook's "transcript_path" passes before anything reads the file
// it names. A hook event comes from whatever process could reach the
// daemon's socket, so the path is trusted only when it names a regular file
// (not a link) of this user, inside one of the assistants' own transcript
// folders under the home folder (~/.claude/projects, ~/.cursor/projects).
// Its size is no reason to refuse it: the flush reads only its end. The
// daemon's flush command and the flush itself both go through here.
//
// Pure apart from the file-system look-ups and one log line; thread-safe.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace orv::memory_flush {

// The folders below the home folder where assistants keep transcripts.
std::span<const std::string_view> transcript_folders();

// Why a path was refused, or nothing when it may be read. A path holding a
// control character is refused first; `home` empty refuses everything.
// `own_folder`, when given, is one more folder whose files (directly in it)
// may be read: the project's own transcripts, which only orv writes.
std::optional<std::string_view> transcript_refusal(const std::filesystem::path& path,
                                                   const std::filesystem::path& home,
                                                   const std::filesystem::path& own_folder = {});

// Vets the "transcript_path" of a parsed hook event in place: a path that
// is not a string or fails the check is erased, with one
// "[qo daemon] dropped transcript_path …" line on standard error, so that
// the event reads as if it never named one. True when it erased the key.
// `home` defaults to $HOME.
bool vet_hook_transcript(nlohmann::json& hook, std::optional<std::filesystem::path> home = {});

}  // namespace orv::memory_flush
