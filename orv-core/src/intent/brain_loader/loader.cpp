// Building a loader: its handles on the core database and memory.db, the
// process-wide pool, a parameter engine (its own or a branch's shared one),
// the hook engine, the recorder and the usage tracker.
#include "brain_loader/loader.h"

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "connection_pool/pool.h"
#include "conversations/recorder.h"
#include "db/database.h"
#include "hook_engine/hook_engine.h"
#include "parameter_engine/engine.h"
#include "project/output.h"
#include "util/env.h"

namespace orv::brain_loader {
namespace fs = std::filesystem;

// Assembles a loader from its parts and decides where memory.db comes from. Both public factories
// end in build(), differing in the engine they hand over: a fresh one with loaded extractors, or
// one shared with another loader. A memory.db that is missing or cannot be opened leaves a null
// handle instead of an error, and warn_memory_db_fallback reports that state once.
SharedEngine::SharedEngine() : engine(std::make_unique<parameter_engine::ParameterEngine>()) {}
SharedEngine::SharedEngine(parameter_engine::ParameterEngine e)
    : engine(std::make_unique<parameter_engine::ParameterEngine>(std::move(e))) {}
// Defined here because the header only forward-declares the engine, and unique_ptr needs the
// complete type to delete it.
SharedEngine::~SharedEngine() = default;

// Kept out of the header for the same reason: the hook engine, recorder and tracker are incomplete
// types there.
BrainLoader::~BrainLoader() = default;

namespace {

// memory.db in the folder of the core database file; none without a file.
std::optional<fs::path> memory_db_beside(db::Database& db) {
  auto path = db.file_path();
  if (!path || path->empty()) return std::nullopt;
  // Swaps just the last part of the path: "/p/core.db" becomes "/p/memory.db".
  return fs::path(*path).replace_filename("memory.db");
}

}  // namespace

// The database must not be null, as it is dereferenced below.
std::shared_ptr<BrainLoader> BrainLoader::build(std::shared_ptr<db::Database> db, SharedEnginePtr engine,
                                                fs::path project_root,
                                                std::shared_ptr<connection_pool::ConnectionPool> pool) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<BrainLoader> loader(new BrainLoader());
  // A database without a file leaves the root empty.
  if (project_root.empty()) {
    if (auto path = db->file_path(); path && !path->empty()) project_root = fs::path(*path).parent_path();
  }
  // The global pool is asked for only when the caller gave none.
  loader->pool_ = pool ? std::move(pool) : connection_pool::ConnectionPool::global(db);
  loader->engine_ = std::move(engine);
  loader->recorder_ = conversations::ConversationRecorder::new_(db);
  loader->usage_ = conversations::UsageTracker::from_env();
  loader->hooks_ = hook_engine::HookEngine::new_(db);
  loader->memory_db_ = open_memory_db(*db);
  loader->project_root_ = std::move(project_root);
  // Moved last, because the steps above still use db.
  loader->db_ = std::move(db);
  return loader;
}

std::shared_ptr<BrainLoader> BrainLoader::new_(std::shared_ptr<db::Database> db, fs::path project_root,
                                               std::shared_ptr<connection_pool::ConnectionPool> pool) {
  auto engine = std::make_shared<SharedEngine>(parameter_engine::load_extractors());
  // The engine finds script patterns and sealed defaults under the loader's
  // project rather than by searching from the working folder.
  if (!project_root.empty()) engine->engine->project_root = project_root;
  return build(std::move(db), std::move(engine), std::move(project_root), std::move(pool));
}

std::shared_ptr<BrainLoader> BrainLoader::new_for_branch(std::shared_ptr<db::Database> db, SharedEnginePtr engine,
                                                         fs::path project_root,
                                                         std::shared_ptr<connection_pool::ConnectionPool> pool) {
  // The engine is passed on untouched, project root included, since it also serves the loader it
  // came from.
  return build(std::move(db), std::move(engine), std::move(project_root), std::move(pool));
}

std::shared_ptr<db::Database> BrainLoader::open_memory_db(db::Database& db) {
  auto path = memory_db_beside(db);
  if (!path) return nullptr;
  std::error_code ec;
  // With the error code the check does not throw; a path that cannot be examined counts as
  // missing.
  if (!fs::exists(*path, ec)) return nullptr;
  const std::string text = path->string();
  auto opened = db::Database::open_immutable(text);
  if (!opened) {
    project::print_error_text(fmt::format("[brain_loader] could not open memory.db at {} read-only: {} — recall "
                                          "will fall back to catalog DB\n",
                                          text, opened.error().chain()));
    return nullptr;
  }
  if (env::get("DEBUG").has_value())
    project::print_error_text(fmt::format("🧠 [BrainLoader] memory_db defaulted to {} (read-only)\n", text));
  return *std::move(opened);
}

void BrainLoader::warn_memory_db_fallback(db::Database& db) {
  static std::atomic<bool> warned{false};
  auto core = db.file_path();
  if (!core || core->empty()) return;
  const fs::path memory = fs::path(*core).replace_filename("memory.db");
  std::error_code ec;
  const auto status = fs::status(memory, ec);
  if (ec || !fs::is_regular_file(status)) return;
  const auto size = fs::file_size(memory, ec);
  if (ec || size == 0) return;
  // Marked only after the checks above, so a call with nothing to report does not use up the one
  // warning. The exchange is atomic: of several threads arriving together, one sees false and
  // prints.
  if (warned.exchange(true)) return;
  project::print_error_text(fmt::format(
      "⚠️  [brain_loader] memory recall is falling back to the catalog DB ({}) while a non-empty memory.db exists "
      "at {} — memory.db handle is unset, so this turn searches 0 chunks. Check that memory.db is readable.\n",
      *core, memory.string()));
}

}  // namespace orv::brain_loader
