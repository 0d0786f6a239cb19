// The daemon-first memory search; see search_via_daemon.h.
#include "daemon_search/search_via_daemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon_link/socket_client.h"
#include "db/database.h"
#include "memory/chunk_store.h"
#include "memory/search_json.h"
#include "memory/search_row_filters.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "memory_search/recall.h"
#include "principal/principal.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon_search {
namespace {

namespace fs = std::filesystem;

// The one process-wide pinned database. Set once; read under the lock
// (a pointer copy).
std::mutex g_pin_mutex;
std::shared_ptr<db::Database> g_pinned;

// 0: the socket client's own limits for "search".
std::atomic<std::int64_t> g_reply_limit_ms{0};

// Read anew for each request, so a changed override applies from the next one on.
daemon_link::sock_client::Limits reply_limits() {
  auto limits = daemon_link::sock_client::default_limits("search");
  if (const auto ms = g_reply_limit_ms.load(); ms > 0) {
    limits.reply = std::chrono::milliseconds(ms);
    // Connecting may not take longer than the whole reply is allowed: with an override of 50 ms
    // the connect limit becomes at most 50 ms as well.
    limits.connect = std::min(limits.connect, limits.reply);
  }
  return limits;
}

// Runs before a database or the socket is touched, so a bad request fails the same way with or
// without a pinned database.
Status check_request(const SearchRequest& request) {
  if (request.principal) {
    const std::string& p = *request.principal;
    // Even a well-formed id is refused when it names a self principal; the filter is meant for
    // other people only.
    if (!principal::is_valid_principal_id(p) || p.starts_with("principal:self:"))
      return fail("principal-scoped search needs a non-self principal id, got " + util::quoted(p));
    if (request.as_of) return fail("--as-of is not supported with --principal");
  }
  // A query of nothing but white space is refused like an empty one.
  if (util::trim(request.query).empty()) return fail("empty query — pass a non-empty search string");
  return {};
}

// Turns "" into "not set", so an empty project or vault does not act as a filter that matches
// nothing.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Options that are off are left out rather than sent as false. top_k is the count the row filter
// asks for, which need not be the caller's limit.
nlohmann::json payload_of(const SearchRequest& request, std::size_t fetch) {
  nlohmann::json payload{{"query", request.query}, {"top_k", fetch}};
  if (request.fast) payload["fast"] = true;
  if (request.include_archived) payload["include_archived"] = true;
  if (request.as_of) payload["as_of"] = *request.as_of;
  if (request.principal) payload["principal"] = *request.principal;
  if (auto project = non_empty(request.project)) payload["project"] = *project;
  return payload;
}

// Opening for reading as the daemon would; non-blocking so that a FIFO
// cannot stall the diagnosis.
bool opens_for_reading(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The names of the two database files beside memory.db that exist but
// cannot be opened, in the order memory.db, orv-core.db.
std::vector<std::string> unreadable_databases(const fs::path& folder) {
  std::vector<std::string> out;
  for (const char* name : {"memory.db", "orv-core.db"}) {
    const fs::path path = folder / name;
    std::error_code ec;
    (void)fs::status(path, ec);
    // A file whose status cannot be read, a missing one included, is not listed; only one that is
    // there and refuses to open is reported.
    if (!ec && !opens_for_reading(path)) out.emplace_back(name);
  }
  return out;
}

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Why the daemon did not answer, worded with what to do.
Error daemon_failure(const Error& error, const fs::path& memory_db) {
  const std::string text = error.chain();
  const int code = error.code();
  // Either the error code or the wording is enough, so an error that carries its cause only as
  // text is still recognised.
  const bool busy = code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT || has(text, "os error 35") ||
                    has(text, "temporarily unavailable") || has(text, "timed out");
  const bool not_running = code == ENOENT || code == ENOTDIR || code == ECONNREFUSED ||
                           has(text, "socket not found") || has(text, "No such file");
  // Busy is tested before not running, so an error matching both gets the advice to wait and not
  // the advice to start a daemon.
  if (busy)
    return Error(fmt::format(
        "daemon search failed: {}. The daemon is RUNNING and did not answer in time. It is busy — a cold "
        "embedding-model load, another client's burst, or a loaded machine; `orv-core runtime-status` and "
        "`uptime` will say which. Wait and retry. Do NOT restart: that discards any warm-up and earns this "
        "same error again.",
        text));
  if (not_running) {
    // An unreadable database would stop the daemon from starting, so it is looked for before
    // advising a start, which would only fail again.
    const auto files = unreadable_databases(memory_db.parent_path());
    if (!files.empty())
      return Error(fmt::format(
          "daemon search failed: {}. {} cannot be opened, which is WHY nothing is listening — the daemon "
          "cannot start until that file is readable. Starting it will fail the same way; fix the permissions "
          "first.",
          text, fmt::join(files, " and ")));
    return Error(
        fmt::format("daemon search failed: {}. No daemon is listening — start it with ./start-orv.sh", text));
  }
  return Error(fmt::format(
      "daemon search failed: {}. Check `orv-core runtime-status` — it distinguishes a daemon that is down "
      "from one that is up and unwell.",
      text));
}

// Answers inside this process and turns the hits into the same JSON rows the daemon path returns,
// so the filter and mark_superseded need not know which path ran.
Result<SearchRows> pinned_search(db::Database& db, const SearchRequest& request, std::size_t fetch) {
  memory_search::RecallRequest recall;
  recall.project = non_empty(request.project);
  recall.query = request.query;
  recall.top_k = fetch;
  recall.mode = request.fast ? memory_search::RecallMode::Fast : memory_search::RecallMode::Standard;
  recall.top_k_explicit = true;
  // A search as of a past time has its own recall function; both take the same request and the
  // archived flag.
  auto hits = request.as_of ? memory_search::recall_as_of(db, recall, request.include_archived, *request.as_of)
                            : memory_search::continuity_recall(db, recall, request.include_archived);
  if (!hits) return fail(std::move(hits).error());
  SearchRows rows;
  rows.reserve(hits->size());
  for (const auto& hit : *hits) rows.push_back(memory::json_value(hit));
  return rows;
}

Result<SearchRows> daemon_rows(const SearchRequest& request, std::size_t fetch) {
  auto data = daemon_link::sock_client::request("search", payload_of(request, fetch), reply_limits());
  if (!data) return fail(daemon_failure(data.error(), request.memory_db));
  SearchRows rows;
  // A reply without a "results" array gives no rows rather than an error. Otherwise the rows are
  // moved out of the reply, which is not used again.
  if (data->is_object()) {
    auto results = data->find("results");
    if (results != data->end() && results->is_array())
      for (auto& row : *results) rows.push_back(std::move(row));
  }
  return rows;
}

// Looks the vault up by name, resolves it to its chunks and keeps only their ids, the form the row
// filter tests against. A failure at any of the three steps passes up.
Result<memory::VaultMembers> vault_members(const fs::path& memory_db, std::string_view name) {
  auto db = memory_db_for_reads(memory_db);
  if (!db) return fail(std::move(db).error());
  auto vault = memory::vaults::get_by_name(**db, name);
  if (!vault) return fail(std::move(vault).error());
  auto chunks = memory::vaults::resolve(**db, *vault);
  if (!chunks) return fail(std::move(chunks).error());
  memory::VaultMembers members;
  for (auto& chunk : *chunks) members.insert(std::move(chunk.id));
  return members;
}

// A row without a numeric multiplier counts as not demoted, so a row of unexpected shape is
// harmless here.
bool demoted_as_superseded(const SearchRow& row) {
  if (!row.is_object()) return false;
  auto breakdown = row.find("score_breakdown");
  if (breakdown == row.end() || !breakdown->is_object()) return false;
  auto mult = breakdown->find("superseded_mult");
  return mult != breakdown->end() && mult->is_number() && mult->get<double>() < 1.0;
}

// Adds "superseded_at" to the rows whose chunk is superseded, when the
// search demoted any row as superseded. A memory.db that does not open
// leaves the rows as they are.
void mark_superseded(SearchRows& rows, const fs::path& memory_db) {
  bool any = false;
  for (const auto& row : rows) any = any || demoted_as_superseded(row);
  // With no demoted row the database is not opened at all, which spares most of the cost of this
  // step.
  if (!any) return;
  auto db = memory_db_for_reads(memory_db);
  if (!db) return;
  // Collects the ids of all rows, not just the demoted ones, so one look-up serves the whole
  // result.
  std::vector<std::string> ids;
  for (const auto& row : rows)
    if (row.is_object())
      if (auto id = row.find("chunk_id"); id != row.end() && id->is_string()) ids.push_back(id->get<std::string>());
  const auto since = memory::age_label::superseded_since(**db, std::span<const std::string>(ids));
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    auto id = row.find("chunk_id");
    if (id == row.end() || !id->is_string()) continue;
    // label_live_rows skips rows that have this key, so a superseded memory gets no age prefix
    // there.
    if (auto at = since.find(id->get<std::string>()); at != since.end()) row["superseded_at"] = at->second;
  }
}

}  // namespace

// Checks the request, runs the filter over rows from the pinned database or the daemon, then marks
// the superseded ones. The marking comes last, so it only looks up rows that are returned.
Result<SearchRows> search_via_daemon(const SearchRequest& request) {
  if (auto checked = check_request(request); !checked) return fail(std::move(checked).error());

  // Taken once, so however often the filter calls search, the rows come from one source, and the
  // pointer keeps that database alive throughout.
  const std::shared_ptr<db::Database> pinned = pinned_search_db();
  // The vault is dropped when a principal is given, so the two filters are not combined.
  memory::RowFilterRequest filter{
      .count = request.limit,
      .principal = request.principal,
      .vault = request.principal ? std::nullopt : non_empty(request.vault),
  };
  // The lambdas hold references to request and pinned, which is valid because the filter runs
  // before this function returns.
  memory::RowFilterSeams seams{
      .search = [&](std::size_t fetch) -> Result<SearchRows> {
        if (pinned) return pinned_search(*pinned, request, fetch);
        return daemon_rows(request, fetch);
      },
      .vault_members = [&](std::string_view name) { return vault_members(request.memory_db, name); },
      .note =
          [](std::string_view note) {
            // Written by length, since a string_view need not end in a null character. Notes go to
            // stderr and so stay out of what a caller prints to stdout.
            std::fwrite(note.data(), 1, note.size(), stderr);
            std::fputc('\n', stderr);
          },
  };
  auto rows = memory::search_rows_filtered(filter, seams);
  if (!rows) return fail(std::move(rows).error());
  mark_superseded(*rows, request.memory_db);
  return rows;
}

bool pin_search_db(std::shared_ptr<db::Database> database) {
  std::lock_guard lock(g_pin_mutex);
  // The first database stays for the life of the process; a second pin or a null pointer is
  // refused and changes nothing.
  if (g_pinned || !database) return false;
  g_pinned = std::move(database);
  return true;
}

std::shared_ptr<db::Database> pinned_search_db() {
  std::lock_guard lock(g_pin_mutex);
  return g_pinned;
}

Result<std::shared_ptr<db::Database>> memory_db_for_reads(const fs::path& memory_db) {
  // While a database is pinned the path is ignored, so vault and supersession look-ups read the
  // same database as the search.
  if (auto pinned = pinned_search_db()) return pinned;
  return db::Database::new_memory(util::path_text(memory_db));
}

// Zero or a negative value brings back the client's own limits, since reply_limits applies only a
// positive override.
void set_reply_limit_for_tests(std::chrono::milliseconds limit) { g_reply_limit_ms.store(limit.count()); }

}  // namespace orv::daemon_search
