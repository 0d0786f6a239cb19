// `mem render`; see render.h.
#include "cli/mem/render.h"

#include <fmt/format.h>

#include <ostream>

#include "cli/mem/memory_files.h"
#include "cli/mem/open_memory_db.h"
#include "db/database.h"
#include "memory_render/profile_block.h"
#include "memory_render/snapshot.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace mr = memory::render;

// Renders memory.db as markdown or JSON and can store the global rendering as a snapshot. render
// builds the request with render_request, applies a given budget, renders, writes the snapshot if
// asked and prints last. Notices and counts go to err, so out carries the rendering alone.
mr::RenderBudget render_request(const std::filesystem::path& memory_db,
                                       const std::optional<std::string>& project) {
  mr::RenderBudget request = mr::RenderBudget::from_env();
  const std::filesystem::path folder = memory_db.parent_path();
  request.project_id = project;
  if (project) request.project_name = memory_commands::gateway_project_name(folder, *project);
  // Taken from the folder of the given file: "/v/memory.db" leads to "/v/orv-core.db".
  request.core_db_path = util::path_text(folder / "orv-core.db");
  request.host = "cli";
  return request;
}

std::string rendering_json(const mr::RenderOutput& rendering) {
  // The record's own serialisation, without the bullet list it carries for
  // the edit.
  auto record = nlohmann::ordered_json::parse(mr::render_output_json(rendering));
  record.erase("bullets");
  // The ordered type keeps the record's own key order through parsing and dumping.
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status render(const std::filesystem::path& memory_db, const std::optional<std::string>& project,
              std::optional<std::size_t> budget, bool write, bool json, std::ostream& out, std::ostream& err) {
  auto db = open_memory_db(memory_db);
  if (!db) return fail(db.error());
  mr::RenderBudget request = render_request(memory_db, project);
  // Set after the environment was read, so the argument wins, even when it is 0.
  if (budget) request.max_chars = *budget;
  auto rendering = mr::memory_render(**db, request);
  if (!rendering) return fail(rendering.error());

  if (write) {
    // Not an error: the project rendering is still printed below.
    if (rendering->project_id) {
      err << "[mem render] --write ignored: only the GLOBAL rendering is written to disk "
             "(per-project renderings are served live)\n";
    } else {
      // Written before any output, so a failed write returns with nothing on out. The target
      // folder comes from the configuration, not from the location of memory_db.
      auto written = mr::write_memory_md(workspace_root_from_config(), rendering->markdown);
      if (!written) return fail(written.error());
      err << fmt::format("[mem render] snapshot {}\n", *written ? "written" : "unchanged");
    }
  }

  if (json) {
    out << rendering_json(*rendering) << '\n';
  } else {
    out << rendering->markdown;
    // Pushes the markdown out before the counts line, which keeps their order when both streams
    // end at one terminal.
    out.flush();
    err << fmt::format("[mem render] pinned={} project={} global={} chars={}\n", rendering->pinned,
                       rendering->project, rendering->global, rendering->chars);
  }
  return {};
}

}  // namespace orv::cli::mem
