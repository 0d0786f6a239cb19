// The prompt hook's turn records and context file; see prompt_records.h.
#include "prompt_hook/prompt_records.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ctime>

#include "db/database.h"
#include "db/ids.h"
#include "util/atomic_write.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Records what the prompt hook injected, in up to three places: lanes on the turn's receipt, rows
// in the turn event log and a JSON context file. write_prompt_records runs them in that order; a
// failed lane or event write is only logged to stderr, so the later steps still run. Its events
// come from prompt_turn_events, which picks the sequence numbers and has hook_turn_event fill each
// row from one shared HookEventContext. Whether the input carries a turn id decides between adding
// to the caller's turn and describing a complete turn of the hook's own.
void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

}  // namespace

records::TurnEventRow hook_turn_event(const HookEventContext& context, std::int64_t seq,
                                      std::string_view kind, std::optional<std::string> lane,
                                      std::int64_t chars, std::optional<std::string> payload,
                                      const json& meta) {
  // Fields not assigned below, such as `ms` and `payload_ref`, stay empty in the row.
  records::TurnEventRow row;
  row.turn_id = context.turn_id;
  row.conversation_id = "hook:" + util::path_text(context.root);
  row.seq = seq;
  row.at = context.at;
  row.kind = std::string(kind);
  if (lane) row.trust = "child";
  row.provider = "hook";
  row.chars = chars;
  // Must run before `lane` and `payload` are moved into the row below. The view may point at a
  // temporary string, which lives until the end of this full statement and so outlasts the
  // hashing.
  row.content_hash = util::sha256_hex(
      lane && *lane == "hook_memory" ? std::string_view(context.output)
                                     : std::string_view(payload ? *payload : std::string()));
  row.lane = std::move(lane);
  row.payload = std::move(payload);
  row.meta = meta.dump();
  row.source = "hook";
  return row;
}

// `ms` is used only for a child; the hook's own turn carries its duration in the "turn/end" meta
// instead.
json inject_event_meta(bool child, std::int64_t ms, const std::vector<std::string>& chunk_ids) {
  json meta = json::object();
  if (child) {
    meta["slot"] = "none";
    meta["from"] = "child hook";
    meta["ms"] = ms;
  } else {
    meta["slot"] = "injected";
  }
  if (!chunk_ids.empty()) meta["chunk_ids"] = chunk_ids;
  return meta;
}

std::vector<records::TurnEventRow> prompt_turn_events(const HookEventContext& context,
                                                      const PromptRecordInput& input) {
  std::vector<records::TurnEventRow> rows;
  // Both counts are in bytes, as std::string::size() gives them.
  const auto out_chars = static_cast<std::int64_t>(context.output.size());
  const auto skill_chars = static_cast<std::int64_t>(input.skill_chars);
  if (input.turn_id) {
    // With nothing injected there is nothing to add to a caller's turn, whereas the hook's own
    // turn below still gets its start and end.
    if (context.output.empty()) return rows;
    json meta = inject_event_meta(true, input.ms, input.memory_ids);
    if (input.guest) meta["redacted"] = "guest";
    // For a guest the text itself is withheld and the meta says so, while the length and content
    // hash still describe the whole output.
    rows.push_back(hook_turn_event(context, 900, "inject", "hook_memory", out_chars,
                                   input.guest ? std::nullopt : std::optional(context.output),
                                   meta));
    // The skill text is part of the output recorded as 900, so this row has no payload and names
    // "hook_memory" as its container. Adding the two lengths would count it twice.
    if (skill_chars != 0)
      rows.push_back(hook_turn_event(
          context, 901, "inject", "hook_intent", skill_chars, std::nullopt,
          json{{"slot", "none"}, {"inside", "hook_memory"}, {"from", "child hook"}}));
    return rows;
  }
  // The hook's own turn: fixed seqs, the end after the last that can exist.
  rows.push_back(hook_turn_event(context, 1, "turn/start", std::nullopt, 0, std::nullopt,
                                 json{{"surface", "hook"}}));
  // Without a prompt seq 2 stays unused; later events do not move up.
  if (input.prompt)
    rows.push_back(hook_turn_event(context, 2, "user/message", std::nullopt,
                                   static_cast<std::int64_t>(input.prompt->size()), input.prompt,
                                   json{{"slot", "userMessage"}}));
  if (!context.output.empty()) {
    rows.push_back(hook_turn_event(context, 3, "inject", "hook_memory", out_chars, context.output,
                                   inject_event_meta(false, input.ms, input.memory_ids)));
    if (skill_chars != 0)
      rows.push_back(hook_turn_event(context, 4, "inject", "hook_intent", skill_chars, std::nullopt,
                                     json{{"slot", "none"}, {"inside", "hook_memory"}}));
  }
  // Without skill text the end is 4 even if 2 and 3 are absent: a turn with neither prompt nor
  // context is just 1 and 4.
  rows.push_back(hook_turn_event(
      context, skill_chars != 0 ? 5 : 4, "turn/end", std::nullopt, 0, std::nullopt,
      json{{"outcome", "ok"}, {"ms", input.ms}, {"partial", true}, {"derive", "partial"}}));
  return rows;
}

void write_prompt_records(const HookHost& host, const PromptRecordInput& input) {
  // Without a core database the lanes and events are skipped and only the context file is written.
  if (auto& core = host.core_db) {
    const auto ms = static_cast<std::uint64_t>(input.ms);
    if (input.turn_id) {
      const std::string& turn = *input.turn_id;
      // The result has three outcomes: an error, false when the turn has no receipt row, and true
      // when the lane was recorded. An empty output is still recorded, as a lane of 0 chars.
      auto lane = core->set_receipt_lane(turn, "hook_memory", input.output.size(), ms);
      if (!lane)
        log_line(fmt::format("[hook-prompt] turn={} lane write failed: {}\n", turn,
                             lane.error().chain()));
      else if (!*lane)
        log_line(fmt::format(
            "[hook-prompt] turn={} has no turn_receipts row yet — hook lane not recorded\n", turn));
      // Only an error is logged here, since a missing receipt row has already been reported by the
      // write above.
      if (input.skill_chars != 0) {
        auto intent = core->set_receipt_lane(turn, "hook_intent", input.skill_chars, std::nullopt);
        if (!intent)
          log_line(fmt::format("[hook-prompt] turn={} hook_intent lane write failed: {}\n", turn,
                               intent.error().chain()));
      }
    }
    // Built once, so that all rows of this prompt share one turn id and one time.
    HookEventContext context{input.output, input.turn_id ? *input.turn_id : new_hook_turn_id(),
                             host.root, event_time_now()};
    auto rows = prompt_turn_events(context, input);
    if (!rows.empty())
      if (auto written = core->write_turn_events(rows, {}); !written)
        log_line(fmt::format("[hook-prompt] turn={} event log write failed ({} events): {}\n",
                             context.turn_id, rows.size(), written.error().chain()));
  }
  // An empty output leaves the file of an earlier prompt as it is.
  if (!input.output.empty()) (void)write_context_file(host.root, input.output);
}

Status write_context_file(const fs::path& root, std::string_view output) {
  const fs::path path = root / ".orv" / "workspace" / ".cursor_context.json";
  const std::string text = json{{"additional_context", output}}.dump();
  // The text is the user's prompt context: only its owner may read it.
  // A new file is made 0600; an existing one is narrowed to 0600 before
  // the replacement takes its mode over.
  struct stat st {};
  // lstat looks at the path itself: a symbolic link is not followed, is no regular file, and so
  // never reaches the chmod.
  if (::lstat(path.c_str(), &st) != 0) {
    auto created = util::create_file_atomically(path, text, {.mode = 0600});
    if (!created) return std::unexpected(created.error());
    // If the call succeeds without having created the file, control goes on to the replacement at
    // the end.
    if (*created) return {};
  } else if (S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600) {
    (void)::chmod(path.c_str(), 0600);
  }
  // Rewritten on every prompt and read only by the next assistant turn: the
  // prompt's reply does not wait on the disk for it.
  return util::write_file_atomically(path, text, {.durable = false});
}

std::string event_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // The text takes 19 characters and a terminator, as in "2026-03-05 10:00:00", so it fits.
  std::array<char, 32> buf{};
  std::strftime(buf.data(), buf.size(), "%Y-%m-%d %H:%M:%S", &tm);
  return buf.data();
}

// Each call gives a different id, so a prompt's events must share the result of a single call.
std::string new_hook_turn_id() { return "hook:" + db::new_uuid(); }

}  // namespace orv::prompt_hook
