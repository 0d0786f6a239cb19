// The heartbeat's state files, fingerprint, lenses and lock; see
// heartbeat_state.h.
#include "scheduler/heartbeat_state.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <system_error>

#include "db/database.h"
#include "project/gateway_db_path.h"
#include "scheduler/report_check.h"
#include "text/fact_anchors.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Keeps the heartbeat's memory between runs and decides from it whether anything has happened
// since. current_fingerprint gathers three signs of activity, and heartbeat_unchanged compares
// them with the state read from disk. The result of a run then goes back through an idle-pulse
// update, which keeps the other members, or through an accepted state, which replaces them. Those
// updates read, change and rewrite a file in separate steps, so a caller takes the heartbeat lock
// first. The order of the names here is the order of rotation.
constexpr std::array<std::string_view, 4> kLenses = {"awareness", "suggestions", "connections",
                                                      "review"};

void debug(std::string_view text) {
  if (!env::is_set("DEBUG")) return;
  // Text and line feed go out in one write, so lines from different threads do not mix.
  const std::string out = std::string(text) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

fs::path workspace(const fs::path& root) { return root / ".orv" / "workspace"; }

// The stored document: none when missing or unparseable.
std::optional<json> read_document(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  auto parsed = util::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void write_document(const fs::path& path, const json& value, int indent) {
  std::error_code ec;
  // An error here is ignored because the write that follows then fails as well and is dropped in
  // the same way.
  fs::create_directories(path.parent_path(), ec);
  // Bytes that are not UTF-8, as a model's reply may hold, become replacement characters; the
  // default handler would throw. An indent of -1 gives a single line.
  const std::string text = value.dump(indent, ' ', false, json::error_handler_t::replace);
  (void)util::write_file_atomically(path, text);
}

std::optional<std::string> string_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> int_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  // The parser stores non-negative numbers as unsigned, and is_number_integer is true for those
  // too, so this case must come first. 9223372036854775808 would turn negative in the cast and is
  // treated as absent. A number such as 3.0 is a float and is absent as well.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A non-negative integer member.
std::optional<std::int64_t> count_member(const json& object, const char* name) {
  const std::optional<std::int64_t> v = int_member(object, name);
  if (v && *v < 0) return std::nullopt;
  return v;
}

HeartbeatState state_of(const json& value) {
  HeartbeatState s;
  // An empty state matches no fingerprint, so such a file leads to a full run.
  if (!value.is_object()) return s;
  s.daily_log_hash = string_member(value, "daily_log_hash");
  s.gateway_msg_count = count_member(value, "gateway_msg_count");
  s.memory_mtime = count_member(value, "memory_mtime");
  s.consecutive_idle_pulses = count_member(value, "consecutive_idle_pulses");
  s.hash = string_member(value, "hash");
  s.summary = string_member(value, "summary");
  s.timestamp = string_member(value, "timestamp");
  // Read without the sign check of the counters above; a negative value is kept.
  s.run_count = int_member(value, "run_count");
  s.lens = string_member(value, "lens");
  s.git_head = string_member(value, "git_head");
  return s;
}

// The names must stay the same as those state_of reads, or each heartbeat would look changed.
void set_fingerprint(json& object, const HeartbeatFingerprint& fingerprint) {
  object["daily_log_hash"] = fingerprint.daily_log_hash;
  object["gateway_msg_count"] = fingerprint.gateway_msg_count;
  object["memory_mtime"] = fingerprint.memory_mtime;
}

std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

fs::path heartbeat_lock_path(const fs::path& root) { return root / ".orv" / "heartbeat.lock"; }
fs::path heartbeat_last_path(const fs::path& root) {
  return workspace(root) / "heartbeat_last.json";
}
fs::path heartbeat_failures_path(const fs::path& root) {
  return workspace(root) / "heartbeat_failures.json";
}
fs::path daily_log_path(const fs::path& root) {
  return workspace(root) / "memory" / (user_time::today_text() + ".md");
}

std::optional<HeartbeatState> parse_heartbeat_state(std::string_view text) {
  auto parsed = util::parse_json(text);
  if (!parsed) return std::nullopt;
  return state_of(*parsed);
}

std::optional<HeartbeatState> read_heartbeat_state(const fs::path& root) {
  auto doc = read_document(heartbeat_last_path(root));
  if (!doc) return std::nullopt;
  return state_of(*doc);
}

void write_idle_pulse_state(const fs::path& root, std::int64_t idle_count,
                            const HeartbeatFingerprint& fingerprint) {
  const fs::path path = heartbeat_last_path(root);
  json doc = read_document(path).value_or(json::object());
  // Setting a member by name on an array or a string would throw, so such a document is dropped
  // for an empty object.
  if (!doc.is_object()) doc = json::object();
  doc["consecutive_idle_pulses"] = idle_count;
  set_fingerprint(doc, fingerprint);
  write_document(path, doc, 2);
}

void reset_idle_counter(const fs::path& root) {
  const fs::path path = heartbeat_last_path(root);
  auto doc = read_document(path);
  // Creates no file: with nothing stored there is no counter to clear.
  if (!doc) return;
  if (!doc->is_object()) *doc = json::object();
  (*doc)["consecutive_idle_pulses"] = 0;
  write_document(path, *doc, 2);
}

void write_accepted_state(const fs::path& root, const HeartbeatFingerprint& fingerprint,
                          const AcceptedBriefing& briefing) {
  // Starts empty, not from the stored document, so the idle counter disappears and later reads as
  // absent.
  json doc = json::object();
  set_fingerprint(doc, fingerprint);
  doc["hash"] = briefing.hash;
  doc["summary"] = briefing.summary;
  doc["timestamp"] = briefing.timestamp;
  doc["run_count"] = briefing.run_count;
  doc["lens"] = briefing.lens;
  doc["git_head"] = briefing.git_head;
  write_document(heartbeat_last_path(root), doc, 2);
}

std::optional<std::uint64_t> consecutive_failures(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("consecutive_failures");
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Parsed counts are unsigned already; this covers a value built in code from a signed integer.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::uint64_t read_failure_count(const fs::path& root) {
  auto doc = read_document(heartbeat_failures_path(root));
  if (!doc) return 0;
  return consecutive_failures(*doc).value_or(0);
}

void write_failure_count(const fs::path& root, std::uint64_t n) {
  write_document(heartbeat_failures_path(root), json{{"consecutive_failures", n}}, -1);
}

std::string heartbeat_hash(std::string_view bytes) { return report_fingerprint(bytes); }

// The heartbeat's own conversation is left out, or its posts would change the fingerprint. A row
// whose conversation_id is NULL is not counted either, as the comparison is then not true.
std::int64_t gateway_message_count(db::Database& gateway) {
  auto n = gateway.with([](sqlite::Connection& c) {
    return c.query_int(
        "SELECT COUNT(*) FROM gateway_messages WHERE conversation_id != 'orv-heartbeat'");
  });
  return n ? *n : 0;
}

std::int64_t mtime_secs(fs::file_time_type time) {
  // The file clock may have another epoch than Unix time, so its raw count could not be stored as
  // seconds.
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto secs =
      std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

// A source that cannot be read leaves its default, so losing a file can also count as a change.
// The log's path follows the date: after midnight a missing new log hashes differently from
// yesterday's text, which ends a row of pulses.
HeartbeatFingerprint current_fingerprint(const fs::path& root) {
  HeartbeatFingerprint f;
  std::string log;
  if (auto text = util::read_file(daily_log_path(root)); text && util::is_valid_utf8(*text))
    log = std::move(*text);
  f.daily_log_hash = heartbeat_hash(log);
  if (auto path = project::gateway_db_path(root)) {
    std::error_code ec;
    if (fs::exists(*path, ec))
      if (auto db = db::Database::open_immutable(path->string()))
        f.gateway_msg_count = gateway_message_count(**db);
  }
  if (auto t = modified(workspace(root) / "MEMORY.md")) f.memory_mtime = mtime_secs(*t);
  return f;
}

bool heartbeat_unchanged(const std::optional<HeartbeatState>& stored,
                         const HeartbeatFingerprint& current) {
  if (!stored) return false;
  // An absent optional is not equal to any value, so a state lacking one of the three members
  // counts as changed.
  return stored->daily_log_hash == current.daily_log_hash &&
         stored->gateway_msg_count == current.gateway_msg_count &&
         stored->memory_mtime == current.memory_mtime;
}

std::string_view lens_for_run_count(std::int64_t n) {
  // The remainder takes the sign of n in C++, so 4 is added before the second one: -1 gives 3,
  // review, and 6 gives 2, connections.
  return kLenses[static_cast<std::size_t>(((n % 4) + 4) % 4)];
}

Result<std::int64_t> count_recent_heartbeat_logs(db::Database& core) {
  // Whole seconds, so the text has the same shape as SQLite's UTC datetime() and the two compare
  // correctly as strings. At 10:30:45 the bound is 09:30:45, and an entry stamped exactly then is
  // not counted.
  const auto hour_ago = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                        std::chrono::hours(1);
  const std::string since = fmt::format("{:%Y-%m-%d %H:%M:%S}", hour_ago);
  return core.with([&](sqlite::Connection& c) {
    return c.query_int(
        "SELECT COUNT(*) FROM work_logs WHERE message LIKE '%heartbeat%' AND timestamp > ?1",
        since);
  });
}

bool lock_is_stale(fs::file_time_type modified_at, fs::file_time_type now) {
  if (modified_at >= now) return false;
  // Exactly 720 s is not yet stale; 721 s is.
  return now - modified_at > std::chrono::seconds(720);
}

bool lock_is_stale(fs::file_time_type modified_at) {
  return lock_is_stale(modified_at, fs::file_time_type::clock::now());
}

HeartbeatLockTake take_heartbeat_lock(const fs::path& root, LockFileGuard& guard) {
  const fs::path path = heartbeat_lock_path(root);
  std::error_code ec;
  // Looks at the link itself and not its target, so a dangling symbolic link also counts as an
  // existing lock.
  if (fs::exists(fs::symlink_status(path, ec))) {
    // An unreadable file reads as empty and is therefore judged by its age.
    const std::string content = util::read_file(path).value_or("");
    if (!util::trim(content).empty()) {
      // A holder that wrote its id keeps the lock exactly while it runs.
      if (lock_content_is_live(content)) {
        debug("[scheduler] heartbeat lock held, skipping this tick");
        return HeartbeatLockTake::held;
      }
      debug(fmt::format("[scheduler] heartbeat lock holder {} is gone, taking the lock over",
                        util::trim(content)));
      // Clears the way for take_lock below, which creates the file anew with this process's id.
      fs::remove(path, ec);
    } else {
      // An empty file (an older build's lock) has only its age to go by.
      const auto at = modified(path);
      // If no modification time can be read, the file is treated as stale.
      if (!at || lock_is_stale(*at)) {
        debug("[scheduler] heartbeat lock is stale (>12min), removing");
        fs::remove(path, ec);
      } else {
        debug("[scheduler] heartbeat lock held, skipping this tick");
        return HeartbeatLockTake::held;
      }
    }
  }
  fs::create_directories(path.parent_path(), ec);
  // The check above does not settle who gets the lock; this step does. Another process that
  // created the file in between leaves this one with held.
  switch (take_lock(path, guard)) {
    case LockTake::taken: return HeartbeatLockTake::taken;
    case LockTake::held_elsewhere: return HeartbeatLockTake::held;
    case LockTake::failed: break;
  }
  return HeartbeatLockTake::failed;
}

std::optional<std::string> summary_line(std::string_view reply) {
  std::string_view rest = reply;
  while (!rest.empty()) {
    // Takes the line off the front of rest, which is what ends the loop.
    const std::string_view line = util::next_line(rest);
    if (util::trim(line).empty()) continue;
    // Tests the untrimmed line, so a "#" after a leading space does not mark a heading and the
    // line becomes the summary.
    if (line.starts_with("#") || line.starts_with("[") || line.starts_with("---")) continue;
    return std::string(line);
  }
  return std::nullopt;
}

bool headline_traceable(std::string_view headline, std::string_view prompt) {
  // The prompt is lower-cased once, outside the loop. An anchor may match inside a longer word,
  // and the first one not found decides the result.
  const std::string haystack = util::to_lower(prompt);
  for (const std::string& anchor : text::fact_anchors(headline))
    if (haystack.find(util::to_lower(anchor)) == std::string::npos) return false;
  return true;
}

}  // namespace orv::scheduler
