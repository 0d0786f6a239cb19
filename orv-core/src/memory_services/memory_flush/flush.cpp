// The memory flush pass; see flush.h.
#include "memory_flush/flush.h"

#include <fmt/format.h>
#include <unistd.h>

#include <span>
#include <system_error>
#include <vector>

#include "agents/inbox.h"
#include "config/json_record.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "gateway/source_description.h"
#include "llm/llm_settings.h"
#include "llm/provider_limit.h"
#include "memory/bullet_tags.h"
#include "memory/reconcile.h"
#include "memory/sync.h"
#include "memory_extraction/conversation.h"
#include "memory_extraction/known_bullets.h"
#include "memory_flush/daily_log.h"
#include "memory_flush/flush_lock.h"
#include "memory_flush/known_memory.h"
#include "memory_flush/noise.h"
#include "memory_flush/prompt_buffer.h"
#include "memory_flush/transcripts.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;
using config::memory_config::MemoryConfig;
using nlohmann::json;

// Carries a conversation from its source to bullets in today's log and then into the memory
// database. flush takes the workspace lock and hands over to run_pass, which snapshots the prompt
// buffer, lets choose_messages pick the input, and narrows first the messages and then the
// extracted bullets against what the log already holds. The snapshot is shared state with a rule:
// outcomes that leave nothing to retry clear it, while a failed extraction, folder creation or
// write returns without clearing, so the next pass sees the same prompts. Work after the log write
// cannot fail the pass.
constexpr std::size_t kRecentMessages = 30;

// Text and line end go out in a single unbuffered write. Its result is ignored on purpose: a
// closed standard error must not change the outcome of a pass.
void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

void debug(const std::string& line) {
  if (env::is_set("DEBUG")) say(line);
}

// A configuration that cannot be loaded gives the defaults, so it does not stop a pass.
MemoryConfig load_config() {
  auto config = MemoryConfig::load();
  return config ? *std::move(config) : MemoryConfig{};
}

// The extraction prompts, and any prompt still carrying a system reminder.
bool is_system_prompt(std::string_view prompt) {
  // The reminder tag counts anywhere in the prompt, not only at its start.
  return is_extraction_prompt(prompt) || prompt.find("<system-reminder>") != std::string_view::npos;
}

std::string current_folder_text() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // The current folder cannot be named when, for example, it was deleted under the process; the
  // inbox then gets an empty folder text and the prompt is still recorded.
  return ec ? std::string() : util::path_text(cwd);
}

// The hook's own prompt joins the buffer (and the agent inbox)
// unless it is one of the system's own extraction prompts.
void buffer_hook_prompt(const json& hook) {
  const auto prompt = hook_prompt_text(hook);
  if (!prompt) return;
  if (is_system_prompt(*prompt)) {
    debug(fmt::format("[mem flush] skipping system/extraction prompt ({} chars)", prompt->size()));
    return;
  }
  append_prompt_buffer(*prompt, std::nullopt, std::nullopt);
  agent::append_inbox(current_folder_text(), *prompt);
  debug(fmt::format("[mem flush] buffered prompt ({} chars)", prompt->size()));
}

// What the pass read of the buffer, and its one clear: only what was read
// goes, so a prompt appended meanwhile stays for the next pass.
class BufferView {
 public:
  // The snapshot is taken at construction, so where the object is created decides which prompts
  // belong to the pass.
  BufferView() : read_(read_prompt_buffer_snapshot()) {}
  const std::vector<json>& records() const { return read_.entries; }
  // Clears the stored buffer, not this copy: records() gives the same entries afterwards.
  void clear() const { clear_prompt_buffer_read(read_); }

 private:
  PromptBufferRead read_;
};

// The messages of the first source that applies: a transcript path given,
// the transcript a hook names, the buffer for a Claude Code hook without
// one, the newest Cursor transcript, the buffer, or a recorded session.
std::vector<json> choose_messages(const FlushStores& stores, const FlushSource& source,
                                  const BufferView& buffer) {
  // The buffer steps in only when a transcript cannot be read. A transcript that reads well but
  // holds no turns gives an empty list, which run_pass takes as nothing to flush.
  if (source.transcript_path) {
    const fs::path path = expand_transcript_path(*source.transcript_path);
    // A path given by orv itself may also be one of the project's own
    // transcripts (the HTTP API's flush writes them there).
    const fs::path own = stores.core_db.empty() ? fs::path() : stores.core_db.parent_path() / ".orv" / "run";
    // For a core_db of /p/orv-core.db the extra folder is /p/.orv/run; with no core_db it is
    // empty. The transcript a hook names is read without this extra folder.
    auto text = read_transcript_file(path, own);
    if (!text) {
      debug(fmt::format(
          "[mem flush] explicit transcript not readable ({}), falling back to prompt buffer",
          text.error().chain()));
      return buffer.records();
    }
    debug(fmt::format("[mem flush] using explicit transcript: {}", util::path_text(path)));
    return read_transcript_turns(*text);
  }
  if (source.hook) {
    const json& hook = *source.hook;
    const bool is_object = hook.is_object();
    // Only an object can have members, so the iterator is compared only after is_object. A payload
    // that is valid JSON but no object, such as a number, falls through to the Cursor search.
    const auto tp = is_object ? hook.find("transcript_path") : hook.end();
    if (is_object && tp != hook.end() && tp->is_string()) {
      const fs::path path = expand_transcript_path(tp->get_ref<const std::string&>());
      auto text = read_transcript_file(path);
      if (!text) {
        debug(fmt::format("[mem flush] transcript not readable ({}), falling back to prompt buffer",
                          text.error().chain()));
        return buffer.records();
      }
      debug(fmt::format("[mem flush] using Claude Code transcript: {}", util::path_text(path)));
      return read_transcript_turns(*text);
    }
    // Reached when there is no usable path. {"transcript_path": null} and {"session_id": "x"} both
    // end here with the buffer, while {} goes on to look for a Cursor transcript.
    if (is_object && (tp != hook.end() || hook.contains("session_id"))) {
      debug(fmt::format("[mem flush] Claude Code detected, using prompt buffer ({} entries)",
                        buffer.records().size()));
      return buffer.records();
    }
    auto cursor = find_cursor_transcript();
    // Both messages lead to the same return; an empty buffer simply yields an empty list.
    if (!cursor) {
      if (buffer.records().empty())
        debug("[mem flush] no transcript, no buffer \u2014 nothing to flush");
      else
        debug(fmt::format("[mem flush] no Cursor transcript, using prompt buffer ({} entries)",
                          buffer.records().size()));
      return buffer.records();
    }
    const std::string path = util::path_text(*cursor);
    auto text = read_transcript_file(*cursor);
    if (!text) {
      debug(fmt::format(
          "[mem flush] Cursor transcript unreadable ({}), falling back to prompt buffer",
          text.error().chain()));
      return buffer.records();
    }
    debug(fmt::format("[mem flush] using Cursor transcript (full conversation): {}", path));
    return read_transcript_turns(*text);
  }
  // A recorded session lives in orv-core.db, which this pass only reads.
  auto core = db::Database::open_immutable(util::path_text(stores.core_db));
  // A database that cannot be opened counts as no messages, so the pass ends quietly as a success.
  if (!core) return {};
  return session_messages(**core, source.session_id
                                      ? std::optional<std::string_view>(*source.session_id)
                                      : std::nullopt);
}

// A missing or unreadable log counts as empty here, which only means that nothing is filtered
// against it. An existing log that cannot be read still stops the write later, in
// append_daily_log_lines.
std::string daily_log_text(const fs::path& path) {
  auto text = util::read_file(path);
  return text ? *std::move(text) : std::string();
}

// The buffer's common project and single scope.
struct Stamp {
  std::optional<std::string> scope;
  std::optional<std::string> project;
};

// Project and scope are judged separately. Records with projects "a" and "a" give "a"; "a" and
// "b", or "a" and one without a project, give none. The scope is set only when prompt_scopes finds
// exactly one.
Stamp buffer_stamp(std::span<const json> records) {
  Stamp stamp;
  std::optional<std::string> common;
  // No records means no common project, so the empty list has to start as false.
  bool all_same = !records.empty();
  for (const json& r : records) {
    const auto p = r.is_object() ? r.find("project") : r.end();
    if (!r.is_object() || p == r.end() || !p->is_string() ||
        p->get_ref<const std::string&>().empty()) {
      all_same = false;
      break;
    }
    if (!common) common = p->get<std::string>();
    if (*common != p->get_ref<const std::string&>()) {
      all_same = false;
      break;
    }
  }
  // The flag decides, not `common`: after "a", "b" the loop stops with `common` still holding "a".
  if (all_same) stamp.project = common;
  if (auto scopes = prompt_scopes(records); scopes.size() == 1) stamp.scope = *scopes.begin();
  return stamp;
}

// The view points into the optional passed in, which has to outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The log's lines carry the stamps this pass writes ("scope:… project:… |"),
// whose words would keep a memory from matching its own earlier line; a
// memory that restates a line once the stamp is set aside (same category,
// or none on either side) is already written.
bool restates_stamped_line(const std::string& memory, std::span<const std::string> existing) {
  const auto category = memory::bullet_category(memory);
  for (const std::string& line : existing) {
    // daily_bullet_line puts " | " after a stamp, so a line without it carries none and was
    // already compared by drop_known_bullets. A plain bullet with " | " in its own text gets
    // through as well and is just compared once more.
    if (line.find(" | ") == std::string::npos) continue;
    const auto other = memory::bullet_category(line);
    // Two known but different categories are two memories even when their words agree. If either
    // side has no category, the words alone decide.
    if (category && other && *category != *other) continue;
    if (memory::same_bullet(memory, line)) return true;
  }
  return false;
}

// A person's pass with no provider to extract with says so, and where to
// set one, before it reads anything (a hook's pass finds out at the
// extraction and says it only under DEBUG). True when the pass ends here.
bool person_has_no_provider(const MemoryConfig& config) {
  auto provider = llm::resolve_provider(config);
  // Only the missing-provider error ends the pass here. Any other resolve error returns false and
  // is left for the extraction to report.
  if (provider || provider.error().chain().find("no_provider_configured_skip") == std::string::npos)
    return false;
  const fs::path toml = config::memory_config::resolve_memory_root() / "memory.toml";
  say(fmt::format(
      "[mem flush] extraction skipped \u2014 no provider configured. Set `provider` under "
      "[extraction] in {} (or ORV_MEMORY_EXTRACTION_PROVIDER), or choose the LLM in the console's "
      "Settings.",
      util::path_text(toml)));
  return true;
}

// Searches the whole error chain, so a marker is found however deeply it is wrapped. The first
// match wins, and the general branch has to stay last. Nothing here touches the buffer; its being
// kept, as the messages say, rests on run_pass returning without a clear.
void classify_failure(const Error& error) {
  const std::string text = error.chain();
  if (text.find("claude_proc_cap_exceeded") != std::string::npos) {
    say(fmt::format(
        "[mem flush] WARN: extraction skipped \u2014 claude process cap exceeded. Buffer kept for "
        "retry on next flush. ({})",
        text));
  } else if (text.find("no_provider_configured_skip") != std::string::npos) {
    debug("[mem flush] extraction skipped \u2014 no provider configured");
  } else if (llm::is_provider_limited(text)) {
    say(fmt::format(
        "[mem flush] WARN: extraction skipped \u2014 provider is rate/usage limited. Buffer kept "
        "for retry once the limit resets. ({})",
        text));
  } else {
    say(fmt::format(
        "[mem flush] WARN: extraction skipped \u2014 LLM extraction failed ({}). Buffer kept for "
        "retry on the next flush. Untagged heuristic bullets are NOT written as a substitute "
        "(2026-09-10); if this repeats, the provider is the thing to fix.",
        text));
  }
}

// The pass itself, with the lock held.
Status run_pass(const FlushStores& stores, const FlushSource& source) {
  const MemoryConfig config = load_config();
  const fs::path workspace = config::memory_config::workspace_root(config);
  // Comes before the hook prompt is buffered and the snapshot is read, so ending here leaves the
  // buffer as it was.
  if (source.for_person && person_has_no_provider(config)) return {};

  // The hook's prompt must be appended before the snapshot on the next line. The other way round
  // it would be missing from this pass, and the clear at the end would not cover it.
  if (source.hook) buffer_hook_prompt(*source.hook);
  const BufferView buffer;

  std::vector<json> messages = choose_messages(stores, source, buffer);
  if (messages.empty()) {
    debug("[mem flush] no messages to flush");
    // Clears what the snapshot read even when the messages came from a transcript and not from the
    // buffer.
    buffer.clear();
    return {};
  }
  // Drops from the front, so the newest messages stay: of 45, the first 15 go. Without the size
  // check the end iterator would step back past the beginning of a shorter list.
  if (messages.size() > kRecentMessages)
    messages.erase(messages.begin(), messages.end() - kRecentMessages);

  // The date is taken once. A pass that runs over midnight still filters against, writes and
  // indexes the same day's log.
  const std::string today = user_time::today_text();
  const fs::path log = daily_log_path(today);
  // Filtering comes after the cut to the recent messages, so fewer than 30 may reach the
  // extraction; older ones are not brought in to fill the gap.
  if (auto existing = daily_log_existing_lines(daily_log_text(log)); !existing.empty()) {
    const std::size_t before = messages.size();
    messages = prefilter_messages(messages, existing);
    debug(fmt::format("[mem flush] pre-filter: {} \u2192 {} messages (stripped existing memories)",
                      before, messages.size()));
    if (messages.empty()) {
      debug("[mem flush] all content was previously extracted, nothing new");
      buffer.clear();
      return {};
    }
  }

  debug(fmt::format("[mem flush] extracting from {} messages (provider: {})", messages.size(),
                    config::memory_config::extractor_provider(config)));
  std::optional<std::string> description;
  if (source.hook)
    description = gateway::source_description(hook_scope(*source.hook), hook_project(*source.hook));
  auto extracted = memory_extraction::extract_from_conversation(
      config, messages, description ? std::optional<std::string_view>(*description) : std::nullopt);
  // Returns success without clearing, so the buffered prompts are there for the next pass.
  if (!extracted) {
    classify_failure(extracted.error());
    return {};
  }
  std::vector<std::string> memories = *std::move(extracted);
  if (memories.empty()) {
    debug(fmt::format("[mem flush] no bullets extracted ({} messages), skipping daily log write",
                      messages.size()));
    buffer.clear();
    return {};
  }

  // The folder is made before the cap check, so a failure here is returned as an error and the
  // buffer stays.
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  if (ec)
    return fail(
        Error(ec.message()).context(fmt::format("create {}", util::path_text(log.parent_path()))));

  // Tests the size before this pass adds its lines, so a log exactly at the cap still takes one
  // more write. A refusal discards the extracted bullets and clears the buffer; otherwise each
  // later pass that day would pay for another extraction only to be refused again.
  if (auto refusal = check_daily_cap(log)) {
    debug(refusal->message(log));
    buffer.clear();
    return {};
  }

  std::erase_if(memories, [](const std::string& m) { return is_refusal_text(m); });
  if (memories.empty()) {
    debug("[mem flush] all bullets filtered as noise, skipping write");
    buffer.clear();
    return {};
  }
  // Reads the log again instead of reusing the earlier lines: the extraction may take long, and
  // the flush lock does not keep other writers of the daily log out meanwhile.
  const std::vector<std::string> existing = daily_log_existing_lines(daily_log_text(log));
  memories = memory_extraction::drop_known_bullets(memories, existing);
  // Second step of the duplicate check: drop_known_bullets compares lines as they stand, and this
  // one catches earlier lines that a stamp made look different.
  std::erase_if(memories, [&](const std::string& m) { return restates_stamped_line(m, existing); });
  if (memories.empty()) {
    debug("[mem flush] all bullets already exist (dedup), skipping write");
    buffer.clear();
    return {};
  }

  // The stamp comes from the buffered prompts even when the messages came from a transcript. With
  // an empty buffer the project is none.
  const Stamp stamp = buffer_stamp(buffer.records());
  std::vector<std::string> lines;
  lines.reserve(memories.size());
  for (const std::string& m : memories) {
    const auto category = memory::bullet_category(m);
    // Preferences carry no project. With scope s and project p, a fact is written as "- scope:s
    // project:p | [FACT] ..." and a preference as "- scope:s | [PREF] ...".
    const bool pref = category && *category == "PREF";
    lines.push_back(
        daily_bullet_line(m, view(stamp.scope), pref ? std::nullopt : view(stamp.project)));
  }
  // Returns before the clear, so a failed write keeps the prompts for another try.
  if (auto written = append_daily_log_lines(log, lines); !written) return written;
  debug(fmt::format("[mem flush] wrote {} bullets to {}", memories.size(), util::path_text(log)));
  // Clears as soon as the bullets are on disk and before the database work, so a pass that dies
  // further down does not leave prompts behind that are already written.
  buffer.clear();

  // The log is indexed first because the next two steps work on the memory database and need the
  // new lines there. The index result is dropped: the log file already holds the bullets.
  const std::string rel = daily_log_rel_path(today);
  (void)memory::sync::index_path(stores.memory, workspace, rel);
  resolve_status_contradictions(stores.memory, memories, today);
  // A failed reconcile is only reported. The new bullets stay in the log, and the pass still
  // counts as a success.
  auto counts = memory::reconcile::reconcile_new_facts(stores.memory, config, rel);
  if (!counts) {
    say(fmt::format("[mem flush] non-fatal: reconcile failed: {} (append-only fallback)",
                    counts.error().chain()));
  } else if (counts->scored != 0) {
    say(fmt::format(
        "[mem flush] reconcile: {} added, {} superseded, {} duplicates hidden, {} scored",
        counts->added, counts->superseded, counts->duplicates, counts->scored));
  }
  return {};
}

}  // namespace

Status flush(const FlushStores& stores, const FlushSource& source) {
  const fs::path workspace = config::memory_config::workspace_root(load_config());
  // The lock is a local object, so it is held until run_pass has returned, on each of its exits.
  auto lock = FlushLock::acquire(flush_lock_path(workspace));
  // A refused pass ends before run_pass and touches neither the buffer nor the log. It counts as a
  // success because another pass is at work or has just won the lock.
  if (!lock) {
    debug(lock.error() == LockRefusal::held
              ? "[mem flush] another flush in progress (lock held), skipping"
              : "[mem flush] lost flush lock race, skipping");
    return {};
  }
  return run_pass(stores, source);
}

Status flush_transcript_path(const FlushStores& stores, std::string_view path) {
  // With no hook and for_person left false, nothing is buffered, and a missing provider shows up
  // only at the extraction.
  FlushSource source;
  source.transcript_path = std::string(path);
  return flush(stores, source);
}

Status flush_from_cli(const FlushStores& stores, std::optional<std::string_view> session_id,
                      std::optional<std::string_view> stdin_text) {
  std::optional<json> hook;
  // Input that does not parse is treated like none, which makes the pass a person's. The JSON text
  // "null" does parse, so it counts as a hook payload.
  if (stdin_text && !stdin_text->empty()) {
    if (auto parsed = util::parse_json(*stdin_text)) hook = std::move(*parsed);
  }
  FlushSource source;
  if (session_id) source.session_id = std::string(*session_id);
  // FlushSource only borrows the payload; `hook` lives in this function until flush has returned.
  source.hook = hook ? &*hook : nullptr;
  source.for_person = !hook;
  return flush(stores, source);
}

namespace {
// Tells the record reader which member to look for; `fields` binds the JSON name to the place its
// value goes.
struct FlushRequestRecord {
  static constexpr std::string_view kName = "FlushRequest";
  std::optional<std::string> session_text;
  void fields(auto& f) { f("session_text", session_text); }
};
}  // namespace

Result<FlushRequest> parse_flush_request(std::string_view body) {
  auto record = config::json_record::read_text<FlushRequestRecord>(body);
  if (!record) return fail(record.error());
  return FlushRequest{std::move(record->session_text)};
}

std::optional<std::string> hook_project(const json& hook) {
  if (!hook.is_object()) return std::nullopt;
  const auto cwd = hook.find("cwd");
  if (cwd == hook.end() || !cwd->is_string()) return std::nullopt;
  // Works on a view into the payload's string and copies only the final name. "/home/me/app/"
  // gives "app", and so does "C:\work\app".
  std::string_view text = cwd->get_ref<const std::string&>();
  // The last component, as a path library reads it: trailing separators
  // do not end the path in an empty name.
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  const auto cut = text.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
  // A path of separators only, such as "/", is empty by now, and "." or ".." names no folder of
  // its own, so none of them becomes a project.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::string hook_scope(const json& hook) {
  return hook.is_object() && hook.contains("transcript_path") ? "capture:ide:claude-code"
                                                              : "capture:ide:cursor";
}

}  // namespace orv::memory_flush
