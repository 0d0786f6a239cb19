// One passive capture pass over the session stores that coding assistants
// keep on this machine: the turns added since the previous pass are copied
// into the gateway's conversation tables, one gateway conversation per
// session, and each store's watermark in orv-core.db moves past what was
// taken. Stores are only read, never written.
//
// A watermark moves only over complete lines (ended by a line feed) that were
// captured or carry no turn: a half-written last line, turns beyond the
// per-pass cap and new turns that do not qualify yet (no user-and-assistant
// exchange so far) wait for a later pass, so capture loses nothing and, the
// watermark committing with the rows it covers (capture_ide/writes.h),
// stores nothing twice.
//
// Synchronous: all file and database work happens on the calling thread.
// Nothing is shared between calls; two passes over the same project are not
// ordered against each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/target.h"
#include "capture_ide/store.h"
#include "capture_ide/writes.h"
#include "util/error.h"

namespace orv::capture_ide {

// A folder of some other assistant whose "*.jsonl" files are transcripts:
// `name` is its display name (titles), `root` its folder.
struct ExtraTranscriptRoot {
  std::string name;
  std::filesystem::path root;
};

// "agent-" and the final component of `root` without its leading dots, lower
// case, every character but ASCII letters and digits made "-" ("unknown"
// when the component is missing or not UTF-8): ".Work Buddy" gives
// "agent-work-buddy".
std::string extra_root_label(const std::filesystem::path& root);

// One pass over `sources`, in list order (a source named twice is visited
// twice): cursor (editor databases, then agent transcripts), claude-code
// (Claude Code transcripts of the last `since_hours` hours, 0 for all, then
// the Claude desktop agent-mode transcripts), hermes, codex, openclaw, and
// auto (each of `extra_roots`). At most `max_turns` turns are taken from one
// store. The gateway database is
// <project_folder>/MCP-servers/orv-console/gateway.db, the watermarks live in
// <project_folder>/orv-core.db. One line per touched conversation goes to
// standard error, once its rows are committed. Writes are committed in
// batches of many stores (capture_ide/writes.h). The first failing insert or
// watermark write ends the pass with its error; the store it was on, and
// those after it, keep their old watermarks, and the stores before it land.
Result<CaptureStats> capture_cycle(const std::filesystem::path& project_folder,
                                   std::span<const agents::AgentTarget> sources,
                                   std::uint64_t since_hours, std::uint64_t max_turns,
                                   std::span<const ExtraTranscriptRoot> extra_roots);

// ---- The transcript-file step, shared by the JSON-lines kinds ----

// How one kind of JSON-lines transcript is captured.
struct TranscriptKind {
  std::string mark_kind{};    // watermark key "capture_ide:<mark_kind>:<id>:bytes"
  std::string source{};       // insert_conversation's source
  std::string key_prefix{};   // put before the store id to form the conversation key
  std::string title_text{};   // put before the name prefix to form the title
  std::string log_name{};     // "[capture-ide] <log_name> <name>: +N turn(s)"
  std::string session_env{};  // names the running session's file stem; empty: none
  // Counts the file as scanned before the running-session test (Cursor
  // agent), and names it "" rather than by its id when its stem is not UTF-8.
  bool cursor_agent = false;
};

// Captures the new complete lines of one transcript file of `kind` into
// `writes`, adding to `stats`. `store_path` names the store (its id); `file`
// is what is read.
Status capture_transcript(CaptureWrites& writes, const TranscriptKind& kind,
                          const std::filesystem::path& file,
                          const std::filesystem::path& store_path, std::uint64_t max_turns,
                          CaptureStats& stats);

// What capture_transcript takes from transcript `text` whose watermark stands
// at `offset` (moved on to a character boundary): only complete lines count,
// and at most `max_turns` turns. `take`: the turns qualify (two or more, with
// a "user" and an "assistant" turn among them) and the watermark goes to
// `next_offset`, the end of the complete lines or the start of the line of
// the first turn the cap left. Otherwise `turns` is empty and `next_offset`
// passes over the lines that carry no turn, stopping at the first waiting
// turn; it is never below `offset`.
struct TranscriptPlan {
  std::vector<CapturedTurn> turns;
  std::uint64_t next_offset = 0;
  bool take = false;
};
TranscriptPlan plan_transcript(std::string_view text, std::uint64_t offset,
                               std::uint64_t max_turns);

}  // namespace orv::capture_ide
