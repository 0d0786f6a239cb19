// `mem extract-import`; see extract_import.h.
#include "cli/mem/extract_import.h"

#include <fmt/format.h>

#include <ostream>

#include "config/memory_config.h"
#include "db/database.h"
#include "gateway_extractor/extract_import_job.h"
#include "memory/import/import_undo.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace fs = std::filesystem;

Status extract_import(const fs::path& memory_db, const fs::path& project, const fs::path& workspace,
                      std::string_view job_id, std::uint32_t batches, std::ostream& out) {
  auto opened = db::Database::new_memory(util::path_text(memory_db));
  if (!opened) return fail(std::move(opened.error()));
  db::Database& db = **opened;

  // Two layers come back: a failed result is a database error, while a successful but empty one
  // means the job has no row. Both are ruled out before `**source` is read further down.
  auto source = memory::import::import_job_source(db, job_id);
  if (!source) return fail(std::move(source.error()));
  // Stopping here keeps a mistyped id from reaching the extractor and ending in a success line.
  if (!*source) return fail(memory::import::no_import_job_error(job_id));

  namespace mc = config::memory_config;
  // A load failure has printed its own notice; the defaults stand in.
  const mc::MemoryConfig config = mc::MemoryConfig::load().value_or(mc::MemoryConfig{});
  auto bullets = gateway_extractor::extract_import_job(db, config, project, workspace, **source, job_id, batches);
  if (!bullets) return fail(std::move(bullets.error()));
  // Reached only when the extractor succeeded. The job's source, not its id, names the folder in
  // the printed path.
  out << fmt::format("extract-import [{}]: {} bullet(s) written → memory/imports/{}/extracted-*.md\n", job_id,
                     *bullets, **source);
  return {};
}

}  // namespace orv::cli::mem
