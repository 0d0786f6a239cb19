// Fuzz target: arbitrary bytes as a schedule text, timed as every kind in
// UTC, a named zone with daylight-saving changes and the host zone, and
// added as a task to a real core file. Beyond the sanitizers' checks it
// holds the promises of the schedule texts: a next run of "every" lies
// after its base, one of "at" and "cron" strictly after it, and the stored
// form of any result is 24 characters; an added task stores the next run it
// computed, and a refused one leaves the table as it was.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "reply_check.h"
#include "scheduler/add_task.h"
#include "scheduler/schedule_text.h"
#include "user_time/zone.h"

namespace {

namespace fs = std::filesystem;
namespace sch = orv::scheduler;
using orv::fuzz::broken;
using orv::user_time::UtcDateTime;

fs::path g_project;

void remove_project() {
  std::error_code ec;
  fs::remove_all(g_project, ec);
}

orv::db::Database& core() {
  static orv::db::DatabasePtr db = [] {
    char folder[] = "/tmp/fuzz_schedule_XXXXXX";
    if (::mkdtemp(folder) == nullptr) broken("no temporary folder", folder);
    g_project = folder;
    std::atexit(remove_project);
    auto opened = orv::db::Database::new_((g_project / "orv-core.db").string());
    if (!opened) broken("core file", opened.error().chain());
    return *opened;
  }();
  return *db;
}

std::int64_t task_count(orv::db::Database& db) {
  auto n = db.with([](orv::sqlite::Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM scheduled_tasks");
  });
  return n.value_or(-1);
}

void time_every_kind(std::string_view text) {
  static const std::optional<orv::user_time::UserZone> zones[] = {
      std::nullopt, orv::user_time::UserZone::named("America/New_York"),
      orv::user_time::UserZone::system_local()};
  // A fixed base on the night the clocks go back in New York.
  static const UtcDateTime base{std::chrono::seconds(1793509200)};
  for (const auto& zone : zones)
    for (std::string_view kind : {"every", "in", "at", "cron", "weekly"}) {
      auto next = sch::next_run(text, kind, base, zone);
      if (!next) continue;
      if (kind == "weekly") broken("an unknown kind was timed", text);
      if ((kind == "at" || kind == "cron") && *next <= base) broken("not after the base", text);
      if (kind == "every" && *next <= base) broken("a repeat that does not move on", text);
      if (sch::instant_text(*next).size() != 24) broken("stored form not 24 characters", text);
    }
}

void add_as_task(std::string_view text) {
  orv::db::Database& db = core();
  const std::int64_t before = task_count(db);
  auto id = sch::add_task(db, "fuzz", text, "x", "query", false, std::nullopt);
  const std::int64_t after = task_count(db);
  if (!id) {
    if (after != before) broken("a refused task changed the table", text);
    return;
  }
  auto next = db.get_task_next_run_at(*id);
  if (!next || next->size() != 24) broken("an added task without its next run", text);
  if (auto gone = db.delete_scheduled_task(*id); !gone) broken("delete", gone.error().chain());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  time_every_kind(text);
  add_as_task(text);
  return 0;
}
