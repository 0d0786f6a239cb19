// What vault resolution costs over the one SELECT it is built on: resolve()
// of a vault over 100,000 chunks in a real memory.db (the statement built
// from the rules, run with the checked row readers, then the vault's
// exceptions: 50 excludes and 50 includes) against a bare sqlite3 statement
// of the same text and parameters, prepared, bound and stepped to its end
// with the seven columns copied out. Two vaults: one with the default rules
// (nearly every chunk), one with scope, tag, age and host rules (a few
// thousand). The two sides take turns call by call; the report gives each
// side's median per call and the ratio of the medians.
//
// Not a test; `make bench` runs it, or by hand on an optimised build:
//   build/release/orv-core/bench_vault_resolve [chunks] [calls]   (default 100000 15)
// The file goes to a scratch folder under /tmp and is removed at exit.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace vaults = orv::memory::vaults;
using orv::bench::Clock;
using orv::bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_vault_resolve: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// `n` chunks over eight scopes (one an import), five tags and none, three
// projects and none, four hosts and none, created over the last two years.
void fill(orv::db::Database& db, std::size_t n) {
  const char* scopes[] = {"web", "work", "notes", "code", "import:chatgpt", "doc:body", "personal", "work:team"};
  const char* tags[] = {"DECISION", "TODO", "fact", "Preference", "note"};
  const char* hosts[] = {"example.com", "docs.example.com", "news.site.org", "mail.host.net"};
  auto done = db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = c.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !s) return s;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = "chunk-" + std::to_string(i);
      const std::string text = "fact number " + std::to_string(i) + " about something worth remembering for later";
      std::optional<std::string> tag, project, host;
      if (i % 6 != 0) tag = tags[i % 5];
      if (i % 4 != 0) project = "proj-" + std::to_string(i % 3);
      if (i % 5 != 0) host = hosts[i % 4];
      char age[32];
      std::snprintf(age, sizeof age, "-%zu days", i % 730);
      auto row = c.execute(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, chunk_tag, "
          "project_id, source_host, archived, created_at) VALUES (?1, 'MEMORY.md', 1, 1, ?2, 'h', 'm', ?3, ?4, "
          "?5, ?6, ?7, datetime('now', ?8))",
          id, text, std::string(scopes[i % 8]), tag, project, host, std::int64_t{i % 97 == 0 ? 1 : 0}, std::string(age));
      if (!row) return orv::fail(row.error());
    }
    return c.execute_batch("COMMIT; ANALYZE");
  });
  if (!done) die("fill: " + done.error().chain());
}

void add_vault(orv::db::Database& db, const std::string& name, const std::string& rules, std::size_t n) {
  auto done = db.with([&](orv::db::Connection& c) -> orv::Status {
    auto ins = c.execute("INSERT INTO memory_vaults (name, rules_json) VALUES (?1, ?2)", name, rules);
    if (!ins) return orv::fail(ins.error());
    const std::int64_t id = c.last_insert_rowid();
    for (std::size_t k = 0; k < 50; ++k) {
      // Excludes among the chunks most rules select, includes spread wide.
      for (const auto& [chunk, action] :
           {std::pair{"chunk-" + std::to_string(1 + 7 * k), "exclude"},
            std::pair{"chunk-" + std::to_string((n / 50) * k + 3), "include"}}) {
        auto o = c.execute("INSERT OR REPLACE INTO memory_vault_overrides (vault_id, chunk_id, action) VALUES (?1, "
                           "?2, ?3)",
                           id, chunk, std::string(action));
        if (!o) return orv::fail(o.error());
      }
    }
    return {};
  });
  if (!done) die("vault: " + done.error().chain());
}

std::string column(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string();
}

// The plan's statement alone, with no exceptions: its row count.
std::size_t bare(sqlite3* db, const vaults::SelectionPlan& plan) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, plan.sql.c_str(), static_cast<int>(plan.sql.size()), &st, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  for (std::size_t i = 0; i < plan.params.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), plan.params[i].data(), static_cast<int>(plan.params[i].size()),
                      SQLITE_STATIC);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    row.reserve(7);
    for (int c = 0; c < 7; ++c) row.push_back(column(st, c));
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chunks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 15;
  if (chunks < 1000 || calls < 1) die("need at least 1000 chunks and 1 call");
  char folder[] = "/tmp/orv-bench-vault-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path dir = folder;
  const std::string path = (dir / "memory.db").string();
  {
    auto db = orv::db::Database::new_memory(path);
    if (!db) die("open: " + db.error().chain());
    fill(**db, chunks);
    add_vault(**db, "everything", "{}", chunks);
    add_vault(**db, "narrow",
              R"({"scopes":["work","notes"],"tags":["decision","todo",""],"since_days":365,"hosts":["www.Example.com"]})",
              chunks);
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("open bare");

    std::printf("vault resolution over %zu chunks (ms per call, %d calls of each, alternating)\n", chunks, calls);
    std::printf("  %-12s %8s %10s %10s %7s\n", "vault", "members", "resolve", "bare", "ratio");
    for (const char* name : {"everything", "narrow"}) {
      auto vault = vaults::get_by_name(**db, name);
      if (!vault) die("vault: " + vault.error().chain());
      const vaults::SelectionPlan plan = vaults::selection_plan(vault->rules, vault->id);
      std::vector<double> ours, theirs;
      std::size_t members = 0, rows = 0;
      for (int i = -2; i < calls; ++i) {  // two warm-up rounds
        auto t0 = Clock::now();
        auto got = vaults::resolve(**db, *vault);
        const double a = ms_since(t0);
        if (!got) die("resolve: " + got.error().chain());
        members = got->size();
        t0 = Clock::now();
        rows = bare(raw, plan);
        const double b = ms_since(t0);
        if (i < 0) continue;
        ours.push_back(a);
        theirs.push_back(b);
      }
      if (rows == 0) die(std::string("the bare statement selected nothing for ") + name);
      const double m_ours = median(ours), m_bare = median(theirs);
      std::printf("  %-12s %8zu %10.2f %10.2f %7.2f\n", name, members, m_ours, m_bare, m_ours / m_bare);
    }
    sqlite3_close(raw);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
