/*
 * Links each Claude Code transcript to its gateway conversation and fills in a project where none
 * is set. The link is the id "ide:claude-code:" plus the transcript's store id, so it has to be
 * formed the same way as when the conversation was captured. For a row without a project, the
 * transcript's working folder is mapped to a project and written back. The report that counts
 * these outcomes can then be rendered as JSON or as one line, neither of which touches the
 * database.
 */
#include "cli/mem/backfill_projects.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "capture_ide/gateway_tables.h"
#include "capture_ide/store.h"
#include "project/gateway_db_path.h"
#include "project_map/project_map.h"
#include "sqlite/sqlite.h"
#include "util/file.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;

// What the gateway holds for a conversation id: nothing when there is no
// row (or it cannot be read), else the row's project id, absent when NULL.
std::optional<std::optional<std::string>> conversation_project(sqlite::Connection& c,
                                                               const std::string& id) {
  auto st = c.cached("SELECT project_id FROM gateway_conversations WHERE id = ?1");
  if (!st) return std::nullopt;
  if (auto b = st->bind(1, id); !b) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_optional_text(0);
}

}  // namespace

std::string BackfillReport::serialize() const {
  // The ordered type keeps the keys as inserted; the plain json type would sort them by name.
  nlohmann::ordered_json j;
  j["transcripts"] = transcripts;
  j["conversations_matched"] = conversations_matched;
  j["tagged"] = tagged;
  j["already_tagged"] = already_tagged;
  j["no_project"] = no_project;
  return j.dump(2);
}

std::string backfill_line(const BackfillReport& r, bool dry_run) {
  return fmt::format(
      "[capture-ide backfill{}] transcripts={} matched={} tagged={} already_tagged={} "
      "no_project={}",
      dry_run ? " DRY RUN" : "", r.transcripts, r.conversations_matched, r.tagged, r.already_tagged,
      r.no_project);
}

Result<BackfillReport> backfill_ide_projects(const fs::path& project_root, bool dry_run) {
  auto path = project::gateway_db_path(project_root);
  if (!path) return fail(path.error());
  auto gateway = capture_ide::GatewayDb::open(*path);
  if (!gateway) return fail(gateway.error());
  sqlite::Connection& c = gateway->connection();

  BackfillReport report;
  for (const fs::path& transcript : capture_ide::claude_session_files(0)) {
    ++report.transcripts;
    const std::string id = "ide:claude-code:" + capture_ide::store_id(transcript);
    auto project = conversation_project(c, id);
    // The outer optional says whether a row was found, the inner one whether that row has a
    // project.
    if (!project) continue;
    ++report.conversations_matched;
    if (*project) {
      ++report.already_tagged;
      continue;
    }
    auto text = util::read_file(transcript);
    // An unreadable transcript is counted as matched and nothing more, so the matched count can
    // exceed the sum of the three counts after it.
    if (!text) continue;
    auto cwd = capture_ide::session_cwd(*text);
    auto mapped = cwd ? project_map::project_id_for_path(project_root, *cwd) : std::nullopt;
    if (!mapped) {
      ++report.no_project;
      continue;
    }
    if (!dry_run) {
      // A project set by someone else since the lookup is left as it is.
      auto updated = c.execute(
          "UPDATE gateway_conversations SET project_id = ?1 WHERE id = ?2 AND project_id IS NULL",
          mapped->id, id);
      if (!updated) return fail(updated.error());
    }
    ++report.tagged;
  }
  return report;
}

}  // namespace orv::cli::mem
