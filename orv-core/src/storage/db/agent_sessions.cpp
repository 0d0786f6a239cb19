// The agent-session upsert.
#include "db/agent_sessions.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/record_transaction.h"

namespace orv::db {

namespace {

// Parsing runs with exceptions turned off, so broken text yields a discarded value, which is not
// an array and gives an empty list.
std::vector<std::string> string_list(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed) {
    // One element of another type discards the whole list, including strings already collected:
    // ["b",1] gives nothing, not ["b"].
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A new session starts with one turn. On conflict first_seen is not in the SET list, so it keeps
// the time of the first report.
constexpr std::string_view kUpsertSql =
    "INSERT INTO agent_sessions (session_key, host, cwd, touched, turns, first_seen, last_seen)\n"
    "VALUES (?1, ?2, ?3, ?4, 1, datetime('now'), datetime('now'))\n"
    "ON CONFLICT(session_key) DO UPDATE SET host = excluded.host, cwd = excluded.cwd, touched = "
    "excluded.touched,\n"
    "    turns = agent_sessions.turns + 1, last_seen = datetime('now')";

}  // namespace

std::vector<std::string> merge_touched_paths(std::string_view fresh_json,
                                             std::string_view stored_json) {
  std::vector<std::string> merged = string_list(fresh_json);
  // The search also covers paths just appended, so repeats within the stored list are dropped as
  // well. Fresh ["b","c"] and stored ["a","b"] give b, c, a.
  for (auto& path : string_list(stored_json))
    if (std::find(merged.begin(), merged.end(), path) == merged.end())
      merged.push_back(std::move(path));
  // The cut comes after the merge and takes from the end, so stored paths are the first to go.
  if (merged.size() > kMaxTouchedPaths) merged.resize(kMaxTouchedPaths);
  return merged;
}

Status Database::upsert_agent_session(std::string_view session_key, std::string_view host,
                                      std::string_view cwd, std::string_view touched_json) {
  return with([&](Connection& c) {
    // The read and the write are one transaction: two hooks of one session
    // reporting at once must not drop each other's paths.
    return in_write_transaction<void>(c, [&](Connection& c) -> Status {
      // A session without a row, or with NULL in `touched`, merges with this empty list.
      std::string stored = "[]";
      if (auto text = c.query_optional_text(
              "SELECT touched FROM agent_sessions WHERE session_key = ?1", session_key);
          text && *text)
        stored = std::move(**text);
      std::string touched;
      try {
        // dump throws on text that is not valid UTF-8. The row is then still written, with an
        // empty list, so the turn is counted.
        touched = nlohmann::json(merge_touched_paths(touched_json, stored)).dump();
      } catch (const nlohmann::json::exception&) {
        touched = "[]";
      }
      auto n = c.execute(kUpsertSql, session_key, host, cwd, touched);
      if (!n) return fail(n.error());
      return {};
    });
  });
}

}  // namespace orv::db
