// The capture pass: the dispatch over the sources and the JSON-lines
// transcript kinds (Claude Code, Claude desktop agent mode, Cursor agent,
// other assistants' folders).
#include "capture_ide/pass.h"

#include <fmt/format.h>

#include <cstring>
#include <set>
#include <system_error>

#include "capture_ide/codex.h"
#include "capture_ide/cursor_editor.h"
#include "capture_ide/gateway_tables.h"
#include "capture_ide/session_dbs.h"
#include "capture_ide/writes.h"
#include "db/core_path.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::capture_ide {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTitleNameBytes = 8;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The stem as text when it is valid UTF-8.
std::optional<std::string> utf8_stem(const fs::path& file) {
  std::string stem = file.stem().string();
  if (!util::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

bool has_jsonl_extension(const fs::path& p) { return p.extension() == ".jsonl"; }

// util::is_valid_utf8 over long transcripts, which are mostly ASCII: runs of
// ASCII are skipped 32 bytes (then eight) at a time, and each other
// character is checked on its own.
bool transcript_is_utf8(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 32 <= n) {
      std::uint64_t words[4];
      std::memcpy(words, p + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > n || !util::is_valid_utf8(text.substr(i, len))) return false;
    i += len;
  }
  return true;
}

// The folders a store kind is looked for in, under the home folder: the
// path every platform uses, then on Linux the XDG configuration folder.
std::vector<fs::path> app_folders(const fs::path& home, std::string_view app,
                                  std::string_view rest) {
  std::vector<fs::path> out{home / "Library" / "Application Support" / app / rest};
#ifdef __linux__
  out.push_back(home / ".config" / app / rest);
#endif
  return out;
}

// A path with its links resolved; the path itself when that fails.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::canonical(p, ec);
  return ec ? p : r;
}

// The Cursor agent transcripts: ~/.cursor/projects/*/agent-transcripts/ and
// one folder level below it.
std::vector<fs::path> cursor_agent_files(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(home / ".cursor" / "projects", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path transcripts = it->path() / "agent-transcripts";
    std::error_code dec;
    if (!fs::is_directory(transcripts, dec)) continue;
    for (fs::directory_iterator a(transcripts, dec), aend; !dec && a != aend; a.increment(dec)) {
      std::error_code fec;
      if (a->is_directory(fec)) {
        std::error_code iec;
        for (fs::directory_iterator b(a->path(), iec), bend; !iec && b != bend; b.increment(iec))
          if (has_jsonl_extension(b->path())) out.push_back(b->path());
      } else if (has_jsonl_extension(a->path())) {
        out.push_back(a->path());
      }
    }
  }
  return out;
}

const TranscriptKind& claude_code_kind() {
  static const TranscriptKind kind{.mark_kind = "claude-code",
                                   .source = "claude-code",
                                   .title_text = "Claude Code · ",
                                   .log_name = "claude-code",
                                   .session_env = "CLAUDE_CODE_SESSION_ID"};
  return kind;
}

const TranscriptKind& claude_cowork_kind() {
  static const TranscriptKind kind{.mark_kind = "claude-cowork",
                                   .source = "claude-cowork",
                                   .title_text = "Claude Cowork · ",
                                   .log_name = "claude-cowork"};
  return kind;
}

const TranscriptKind& cursor_agent_kind() {
  static const TranscriptKind kind{.mark_kind = "cursor-agent",
                                   .source = "cursor",
                                   .key_prefix = "agent-",
                                   .title_text = "Cursor Agent · ",
                                   .log_name = "cursor-agent",
                                   .session_env = "CURSOR_CONVERSATION_ID",
                                   .cursor_agent = true};
  return kind;
}

Status capture_claude(CaptureWrites& writes, const std::optional<fs::path>& home,
                      std::uint64_t since_hours, std::uint64_t max_turns, CaptureStats& stats) {
  for (const auto& file : claude_session_files(since_hours))
    if (auto st = capture_transcript(writes, claude_code_kind(), file, file, max_turns, stats); !st)
      return st;
  if (!home) return {};
  // The desktop app's folder may be reached by two paths; each transcript
  // is one store, named by its resolved path.
  std::set<fs::path> seen;
  for (const auto& folder : app_folders(*home, "Claude", "local-agent-mode-sessions")) {
    for (const auto& file : jsonl_files_any_depth(folder)) {
      fs::path store = resolved(file);
      if (!seen.insert(store).second) continue;
      if (auto st = capture_transcript(writes, claude_cowork_kind(), file, store, max_turns, stats);
          !st)
        return st;
    }
  }
  return {};
}

Status capture_cursor(CaptureWrites& writes, const std::optional<fs::path>& home,
                      std::uint64_t max_turns, CaptureStats& stats) {
  if (!home) return {};
  std::vector<fs::path> editor_folders = app_folders(*home, "Cursor", "User");
  if (auto st = capture_cursor_editor(writes, editor_folders, max_turns, stats); !st) return st;
  for (const auto& file : cursor_agent_files(*home))
    if (auto st = capture_transcript(writes, cursor_agent_kind(), file, file, max_turns, stats);
        !st)
      return st;
  return {};
}

Status capture_extra_root(CaptureWrites& writes, const ExtraTranscriptRoot& extra,
                          std::uint64_t max_turns, CaptureStats& stats) {
  const std::string label = extra_root_label(extra.root);
  const TranscriptKind kind{
      .mark_kind = label, .source = label, .title_text = extra.name + " · ", .log_name = label};
  for (const auto& file : jsonl_files_any_depth(extra.root))
    if (auto st = capture_transcript(writes, kind, file, file, max_turns, stats); !st) return st;
  return {};
}

}  // namespace

std::string extra_root_label(const fs::path& root) {
  fs::path p = root;
  if (!p.has_filename()) p = p.parent_path();  // "…/.cola/" names .cola
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || !util::is_valid_utf8(name)) name = "unknown";
  std::size_t start = name.find_first_not_of('.');
  std::string rest = start == std::string::npos ? std::string() : name.substr(start);
  rest = util::to_lower(rest);
  std::string out = "agent-";
  // Characters, not bytes: one "-" for each character outside [a-z0-9].
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if (is_continuation(c)) continue;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out += keep ? static_cast<char>(c) : '-';
  }
  return out;
}

TranscriptPlan plan_transcript(std::string_view text, std::uint64_t offset,
                               std::uint64_t max_turns) {
  TranscriptPlan plan;
  plan.next_offset = offset;
  // Only complete lines: a last line still being written waits.
  const std::size_t lf = text.rfind('\n');
  const std::size_t end = lf == std::string_view::npos ? 0 : lf + 1;
  if (offset >= end) return plan;
  std::size_t pos = static_cast<std::size_t>(offset);
  while (pos < end && is_continuation(static_cast<unsigned char>(text[pos]))) ++pos;

  // Each kept turn with the offset where its line starts; `bound` is where
  // the watermark may go at most: the end of the complete lines, or the
  // start of the first turn the cap leaves for a later pass.
  std::optional<std::size_t> first_turn_at;
  std::size_t bound = end;
  bool has_user = false;
  bool has_assistant = false;
  while (pos < end) {
    const std::size_t line_start = pos;
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl + 1 - pos);
    pos = nl + 1;
    auto turns = read_jsonl_session(line);
    if (turns.empty()) continue;
    if (plan.turns.size() >= max_turns) {
      bound = line_start;
      break;
    }
    if (!first_turn_at) first_turn_at = line_start;
    for (auto& t : turns) {
      has_user = has_user || t.role == "user";
      has_assistant = has_assistant || t.role == "assistant";
      plan.turns.push_back(std::move(t));
    }
  }

  if (plan.turns.size() >= 2 && has_user && has_assistant) {
    plan.take = true;
    plan.next_offset = bound;
    return plan;
  }
  // Nothing to take yet. Lines without a turn are passed over for good;
  // turns wait, from the line of the first, until an exchange is complete.
  plan.next_offset = first_turn_at ? *first_turn_at : bound;
  if (plan.next_offset < offset) plan.next_offset = offset;
  plan.turns.clear();
  return plan;
}

Status capture_transcript(CaptureWrites& writes, const TranscriptKind& kind, const fs::path& file,
                          const fs::path& store_path, std::uint64_t max_turns,
                          CaptureStats& stats) {
  const auto stem = utf8_stem(file);
  if (kind.cursor_agent) ++stats.stores_scanned;
  if (!kind.session_env.empty()) {
    auto running = env::get(kind.session_env);
    if (running && !running->empty() && stem && *stem == *running) return {};
  }

  const std::string id = store_id(store_path);
  std::string key = "capture_ide:" + kind.mark_kind + ":" + id + ":bytes";
  const std::uint64_t offset = unsigned_mark(writes.mark(key));

  auto text = util::read_file(file);
  if (!kind.cursor_agent) ++stats.stores_scanned;
  if (!text) return {};
  // Only the complete lines must be UTF-8: a last line cut inside a
  // character is still being written.
  const std::size_t lf = text->rfind('\n');
  const std::string_view complete =
      std::string_view(*text).substr(0, lf == std::string::npos ? 0 : lf + 1);
  if (!transcript_is_utf8(complete)) return {};

  TranscriptPlan plan = plan_transcript(*text, offset, max_turns);
  if (!plan.take) {
    ++stats.skipped_up_to_date;
    if (plan.next_offset > offset)
      return writes.set_mark(std::move(key), std::to_string(plan.next_offset));
    return {};
  }

  std::string name = stem ? *stem : (kind.cursor_agent ? std::string() : id);
  std::optional<std::string> project;
  if (auto cwd = session_cwd(*text))
    project = project_id_for_folder(writes.paths().project_folder, *cwd);
  return writes.add({.source = kind.source,
                     .conversation_key = kind.key_prefix + id,
                     .title = kind.title_text + name_prefix(name, kTitleNameBytes),
                     .turns = std::move(plan.turns),
                     .project_id = std::move(project),
                     .marks = {{std::move(key), std::to_string(plan.next_offset)}},
                     .label = kind.log_name + " " + name});
}

Result<CaptureStats> capture_cycle(const fs::path& project_folder,
                                   std::span<const agents::AgentTarget> sources,
                                   std::uint64_t since_hours, std::uint64_t max_turns,
                                   std::span<const ExtraTranscriptRoot> extra_roots) {
  const CapturePaths paths{
      .gateway_db = project_folder / "MCP-servers" / "orv-console" / "gateway.db",
      .core_db = db::core_db_path(project_folder),
      .project_folder = project_folder,
  };
  const auto home = home_folder();
  CaptureStats stats;
  CaptureWrites writes(paths, stats);
  for (auto source : sources) {
    Status st;
    switch (source) {
      case agents::AgentTarget::Cursor:
        st = capture_cursor(writes, home, max_turns, stats);
        break;
      case agents::AgentTarget::ClaudeCode:
        st = capture_claude(writes, home, since_hours, max_turns, stats);
        break;
      case agents::AgentTarget::Hermes:
        st = capture_hermes(writes, max_turns, stats);
        break;
      case agents::AgentTarget::Codex:
        st = capture_codex(writes, max_turns, stats);
        break;
      case agents::AgentTarget::Openclaw:
        st = capture_openclaw(writes, max_turns, stats);
        break;
      case agents::AgentTarget::Auto:
        for (const auto& extra : extra_roots) {
          st = capture_extra_root(writes, extra, max_turns, stats);
          if (!st) break;
        }
        break;
    }
    if (!st) return fail(std::move(writes.finish(std::move(st)).error()));
  }
  if (auto st = writes.finish({}); !st) return fail(std::move(st.error()));
  return stats;
}

}  // namespace orv::capture_ide
