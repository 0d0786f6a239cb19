// The hold of repeated state-changing calls: the call key and its row in the
// core database.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "mutation_dedup/mutation_dedup.h"
#include "util/siphash.h"
#include "util/json_instances.h"

namespace orv::mutation_dedup {
namespace {

// Appends to one shared string while it recurses, so nested values need no strings of their own to
// be joined. {"b":1,"a":[true,null]} becomes {a:[true,null],b:1}.
void append_canonical(const nlohmann::json& value, std::string& out) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      append_canonical(element, out);
    }
    out.push_back(']');
    return;
  }
  if (value.is_object()) {
    // nlohmann::json keeps its members in std::map order, which is byte
    // order of the names.
    out.push_back('{');
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      out += name;
      out.push_back(':');
      append_canonical(member, out);
    }
    out.push_back('}');
    return;
  }
  // Text that is not UTF-8 is written with replacement characters rather
  // than failing the key.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The primary key on `key` is what makes a repeated insert a no-op; without it INSERT OR IGNORE
// would add a second row and no call would be held.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS mutation_dedup ("
    "key TEXT PRIMARY KEY, "
    "server TEXT NOT NULL, "
    "tool TEXT NOT NULL, "
    "executed_at INTEGER NOT NULL)";

}  // namespace

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  append_canonical(value, out);
  return out;
}

std::string dedup_key(std::string_view server, std::string_view tool,
                      const nlohmann::json& arguments) {
  std::string bytes;
  // 0xFF does not occur in UTF-8 text, so the parts cannot run together: server "ab" with tool "c"
  // and server "a" with tool "bc" give different bytes.
  bytes.append(server).push_back('\xFF');
  bytes.append(tool).push_back('\xFF');
  bytes.append(canonical_json(arguments)).push_back('\xFF');
  // Padded to 16 digits, so a small hash keeps its leading zeros. Rows are found by this text, so
  // a change to the canonical form or the hash loses sight of holds already stored.
  return fmt::format("{:016x}", util::siphash13(bytes));
}

std::int64_t system_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

Result<bool> record_if_new(db::Database& database, std::string_view key,
                           std::int64_t window_start, std::string_view server,
                           std::string_view tool, std::int64_t now) {
  return database.with([&](sqlite::Connection& conn) -> Result<bool> {
    if (auto made = conn.execute(kCreateTable); !made) return fail(made.error());
    // Must come before the insert, or an expired row of the same key would make the insert a no-op
    // and hold the call. The comparison is strict, so a row made exactly at window_start still
    // holds.
    if (auto expired = conn.execute("DELETE FROM mutation_dedup WHERE key = ?1 AND executed_at < ?2",
                                    key, window_start);
        !expired) {
      return fail(expired.error());
    }
    // Other keys' expired holds: only housekeeping, so a failure is no reason
    // to refuse this call's insert.
    (void)conn.execute("DELETE FROM mutation_dedup WHERE executed_at < ?1", window_start);
    // An ignored insert leaves the old executed_at as it is, so repeats do not lengthen the hold.
    // Between processes the primary key decides which one gets its row in.
    auto inserted = conn.execute(
        "INSERT OR IGNORE INTO mutation_dedup (key, server, tool, executed_at) VALUES (?1, ?2, ?3, ?4)",
        key, server, tool, now);
    if (!inserted) return fail(inserted.error());
    // The number of rows changed: 1 when the row went in, 0 when the key was already there.
    return *inserted == 1;
  });
}

bool check_duplicate(db::Database& database, std::string_view server, std::string_view tool,
                     const nlohmann::json& arguments) {
  return check_duplicate(database, server, tool, arguments, Clock(system_seconds));
}

bool check_duplicate(db::Database& database, std::string_view server, std::string_view tool,
                     const nlohmann::json& arguments, const Clock& clock) {
  // Tested first, so reading tools cost neither a hash nor a database access.
  if (!is_mutation_tool(tool)) return true;
  const std::string key = dedup_key(server, tool, arguments);
  // Read once, so the window and the stored time rest on the same second.
  const std::int64_t now = clock();
  // For a first call at second 100, a repeat at 115 has window_start 100 and is held; at 116 it is
  // 101 and the old row expires.
  const std::int64_t window_start = now - kHoldWindowSeconds;
  auto recorded = record_if_new(database, key, window_start, server, tool, now);
  // Without a record there is nothing to compare with, so the call goes ahead unheld instead of
  // being blocked by a database fault.
  if (!recorded) {
    std::fputs(fmt::format("[mutation-dedup] DB error, failing open (allowing {}::{}): {}\n", server, tool,
                           recorded.error().chain())
                   .c_str(),
               stderr);
    return true;
  }
  // The row is stored before the caller runs the tool, so a hold tells that a call was let
  // through, not that it succeeded.
  if (*recorded) return true;
  std::fputs(fmt::format("[mutation-dedup] suppressed duplicate {}::{} (within {}s window)\n", server, tool,
                         kHoldWindowSeconds)
                 .c_str(),
             stderr);
  return false;
}

std::string skip_text(std::string_view server, std::string_view tool) {
  return fmt::format(
      "(Skipped: {}::{} was already executed moments ago — duplicate suppressed by the idempotency guard.)", server,
      tool);
}

nlohmann::json skip_result(std::string_view server, std::string_view tool) {
  // The array is spelled out because a bare brace list of name and value pairs would be read as an
  // object. The text starts with "(" and is not JSON, so unwrap_tool_result hands back this
  // content list.
  return nlohmann::json{
      {"content", nlohmann::json::array({{{"type", "text"}, {"text", skip_text(server, tool)}}})}};
}

}  // namespace orv::mutation_dedup
