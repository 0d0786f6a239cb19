// `board context <ID> [--json]`: builds the context a worker would get for
// the task, without starting anything, and prints it as text or JSON.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board_context/worker_context.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/verbs.h"
#include "db/database.h"
#include "project/output.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli::board {
namespace {

namespace fs = std::filesystem;

// The model a task without its own override would run with.
constexpr std::string_view kInspectionModel = "claude-sonnet-4-6";
// Inspection never shows the guidance a real run carries.
constexpr std::string_view kInspectionGuidance = "(inspection — guidance omitted)";

fs::path project_folder() {
  if (auto root = env::get("ORV_PROJECT_PATH")) return fs::path(*root);
  std::error_code ec;
  auto here = fs::current_path(ec);
  return ec ? fs::path() : here;
}

// memory.db of the project opened read-only and immutable; null when there
// is none (silently) or it does not open (with one warning line).
std::shared_ptr<db::Database> open_memory_store() {
  const fs::path file = project_folder() / "memory.db";
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec || !fs::exists(file, ec)) return nullptr;
  auto opened = db::Database::open_immutable(util::path_text(file));
  if (!opened) {
    const std::string line =
        fmt::format("[board.context] could not open memory.db for recall: {}\n", opened.error().chain());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return nullptr;
  }
  return std::move(*opened);
}

}  // namespace

Status context(const verb::Context& options) {
  auto store = open_board();
  if (!store) return fail(std::move(store).error());
  auto task = store->get_task(options.id);
  if (!task) return fail(std::move(task).error());
  if (!*task) return fail(Error(fmt::format("task '{}' not found", options.id)));

  const std::shared_ptr<db::Database> memory = open_memory_store();
  const std::string model = (*task)->model_override ? *(*task)->model_override : std::string(kInspectionModel);
  auto built = orv::board::context::build_worker_context(*store, **task, (*task)->workspace, model,
                                                         kInspectionGuidance, memory.get());
  if (!built) return fail(std::move(built).error());

  if (options.json)
    print_json(orv::board::context::to_json(*built));
  else
    project::print_text(orv::board::context::text_rendering(*built));
  return {};
}

}  // namespace orv::cli::board
