// The Hermes and OpenClaw steps of the capture pass: rows above each
// database's watermark, grouped by session, each session's rows written once.
#include "capture_ide/session_dbs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <system_error>
#include <vector>

#include "capture_ide/gateway_tables.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::capture_ide {

namespace fs = std::filesystem;

namespace {

constexpr int kStoreBusyMs = 2000;
constexpr int kSqliteInteger = 1;
constexpr int kSqliteFloat = 2;

constexpr std::string_view kHermesQuery =
    "SELECT m.id, m.session_id, m.role, COALESCE(m.content,''), m.timestamp, s.cwd, s.title\n"
    "         FROM messages m JOIN sessions s ON s.id = m.session_id\n"
    "         WHERE m.id > ?1 AND m.active = 1 AND m.role IN ('user','assistant')\n"
    "         ORDER BY m.id LIMIT ?2";

constexpr std::string_view kOpenclawQuery =
    "SELECT rowid, session_id, event_json FROM transcript_events WHERE rowid > ?1 ORDER BY rowid "
    "LIMIT ?2";

std::int64_t row_limit(std::uint64_t max_turns) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(max_turns, std::numeric_limits<std::int64_t>::max()));
}

// The last row id written for one session of a store, kept beside the store's
// own watermark ("capture_ide:<kind>:<id>:session:<short id of the session
// id>:<suffix>"): a read that starts below it (after a pass that failed
// part-way, or held back by a running session) skips what is stored already.
std::string session_key(std::string_view store, std::string_view session, std::string_view suffix) {
  return fmt::format("{}:session:{}:{}", store, short_id(session), suffix);
}

template <class Row>
using Groups = std::map<std::string, std::vector<Row>>;  // by session id, byte order

// The rows of `rows` not yet written for their session, and the key of that
// session's mark. Rows keep their id order.
template <class Row>
std::vector<Row> unwritten(CaptureWrites& writes, const std::string& mark_key,
                           std::vector<Row> rows) {
  const std::int64_t written = signed_mark(writes.mark(mark_key));
  std::erase_if(rows, [&](const Row& r) { return r.id <= written; });
  return rows;
}

struct HermesRow {
  std::int64_t id = 0;
  std::string session;
  std::string role;
  std::string content;
  double timestamp = 0;
  std::optional<std::string> cwd;
  std::optional<std::string> title;
};

struct OpenclawRow {
  std::int64_t id = 0;
  std::string session;
  std::string event;
};

Status write_session(CaptureWrites& writes, std::string_view source, const std::string& session,
                     const std::string& title, std::vector<CapturedTurn> turns,
                     std::optional<std::string> project, const std::string& mark_key,
                     std::int64_t last_row) {
  return writes.add({.source = std::string(source),
                     .conversation_key = session,
                     .title = title,
                     .turns = std::move(turns),
                     .project_id = std::move(project),
                     .marks = {{mark_key, std::to_string(last_row)}},
                     .label = fmt::format("{} {}", source, session)});
}

}  // namespace

Status capture_hermes(CaptureWrites& writes, std::uint64_t max_turns, CaptureStats& stats) {
  auto home = home_folder();
  if (!home) return {};
  const fs::path db = *home / ".hermes" / "state.db";
  std::error_code ec;
  if (!fs::exists(db, ec)) return {};

  const std::string running = env::get("HERMES_SESSION_ID").value_or("");
  const std::string store = fmt::format("capture_ide:hermes:{}", store_id(db));
  const std::string key = store + ":last_id";
  const std::int64_t last = signed_mark(writes.mark(key));

  std::vector<HermesRow> rows;
  bool read_any = false;
  std::int64_t highest = last;
  // The lowest id of the running session's rows: the watermark stays below
  // it, so that a later pass without that session captures them.
  std::optional<std::int64_t> first_running;
  {
    auto conn = sqlite::Connection::open_read_only(db.string());
    ++stats.stores_scanned;
    if (!conn)
      return fail(conn.error().context("open hermes state.db read-only at " + util::path_text(db)));
    conn->set_busy_timeout(kStoreBusyMs);
    auto st = conn->prepare(kHermesQuery);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(last, row_limit(max_turns)); !b) return fail(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      read_any = true;
      auto id = st->read_int(0);
      if (!id) continue;
      highest = std::max(highest, *id);
      auto session = st->read_text(1);
      auto role = st->read_text(2);
      auto content = st->read_text(3);
      const int ts_type = st->column_type(4);
      auto cwd = st->read_optional_text(5);
      auto title = st->read_optional_text(6);
      if (!session || !role || !content || !cwd || !title) continue;
      if (ts_type != kSqliteInteger && ts_type != kSqliteFloat) continue;
      if (!running.empty() && *session == running) {
        if (!first_running) first_running = *id;
        continue;
      }
      rows.push_back({*id, *session, *role, *content, st->column_double(4), *cwd, *title});
    }
  }
  if (!read_any) {
    ++stats.skipped_up_to_date;
    return {};
  }

  Groups<HermesRow> groups;
  for (auto& row : rows) groups[row.session].push_back(std::move(row));
  for (auto& [session, group] : groups) {
    const std::string mark_key = session_key(store, session, "last_id");
    auto fresh = unwritten(writes, mark_key, std::move(group));
    std::vector<CapturedTurn> turns;
    for (const auto& row : fresh) {
      if (auto t = hermes_row_to_turn(row.role, row.content, row.timestamp))
        turns.push_back(std::move(*t));
    }
    if (turns.empty()) continue;
    auto titled = std::find_if(fresh.begin(), fresh.end(),
                               [](const HermesRow& r) { return r.title.has_value(); });
    const std::string title =
        titled != fresh.end() ? *titled->title : "Hermes · " + name_prefix(session, 8);
    std::optional<std::string> project;
    auto with_cwd = std::find_if(fresh.begin(), fresh.end(),
                                 [](const HermesRow& r) { return r.cwd.has_value(); });
    if (with_cwd != fresh.end())
      project = project_id_for_folder(writes.paths().project_folder, *with_cwd->cwd);
    if (auto w = write_session(writes, "hermes", session, title, std::move(turns),
                               std::move(project), mark_key, fresh.back().id);
        !w)
      return w;
  }

  std::int64_t mark = highest;
  if (first_running) mark = std::max(last, std::min(mark, *first_running - 1));
  if (mark == last) return {};
  return writes.set_mark(key, std::to_string(mark));
}

Status capture_openclaw(CaptureWrites& writes, std::uint64_t max_turns, CaptureStats& stats) {
  auto home = home_folder();
  if (!home) return {};
  std::vector<fs::path> dbs;
  std::error_code ec;
  fs::directory_iterator it(*home / ".openclaw" / "agents", ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path db = it->path() / "agent" / "openclaw-agent.sqlite";
    std::error_code exists_ec;
    if (fs::exists(db, exists_ec)) dbs.push_back(std::move(db));
  }

  for (const fs::path& db : dbs) {
    const std::string shown = util::path_text(db);
    const std::string store = fmt::format("capture_ide:openclaw:{}", store_id(db));
    const std::string key = store + ":last_rowid";
    const std::int64_t last = signed_mark(writes.mark(key));
    ++stats.stores_scanned;

    std::vector<OpenclawRow> rows;
    std::int64_t newmax = last;
    bool read_any = false;
    {
      auto conn = sqlite::Connection::open_read_only(db.string());
      if (!conn) {
        fmt::print(stderr, "[capture-ide] openclaw open {} failed: {}\n", shown,
                   conn.error().message());
        continue;
      }
      conn->set_busy_timeout(kStoreBusyMs);
      auto st = conn->prepare(kOpenclawQuery);
      if (!st) {
        fmt::print(stderr, "[capture-ide] openclaw schema mismatch in {}: {}\n", shown,
                   st.error().message());
        continue;
      }
      if (st->bind_all(last, row_limit(max_turns))) {
        // A read that breaks off keeps the rows before it: the watermark
        // then stops at the last of them.
        for (;;) {
          auto more = st->step();
          if (!more || !*more) break;
          read_any = true;
          auto id = st->read_int(0);
          if (!id) continue;
          newmax = std::max(newmax, *id);
          auto session = st->read_text(1);
          auto event = st->read_text(2);
          if (session && event) rows.push_back({*id, *session, *event});
        }
      }
    }
    if (!read_any) {
      ++stats.skipped_up_to_date;
      continue;
    }

    Groups<OpenclawRow> groups;
    for (auto& row : rows) groups[row.session].push_back(std::move(row));
    for (auto& [session, group] : groups) {
      const std::string mark_key = session_key(store, session, "last_rowid");
      auto fresh = unwritten(writes, mark_key, std::move(group));
      if (fresh.empty()) continue;
      std::string events;
      for (const auto& row : fresh) {
        if (!events.empty()) events += '\n';
        events += row.event;
      }
      auto turns = read_jsonl_session(events);
      if (turns.empty()) continue;
      if (auto w =
              write_session(writes, "openclaw", session, "OpenClaw · " + name_prefix(session, 8),
                            std::move(turns), std::nullopt, mark_key, fresh.back().id);
          !w)
        return w;
    }
    if (newmax != last) {
      if (auto set = writes.set_mark(key, std::to_string(newmax)); !set) return set;
    }
  }
  return {};
}

}  // namespace orv::capture_ide
