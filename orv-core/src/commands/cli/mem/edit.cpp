// `mem edit`; see edit.h.
#include "cli/mem/edit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <system_error>
#include <thread>

#include "cli/mem/memory_files.h"
#include "cli/mem/open_memory_db.h"
#include "cli/mem/render.h"
#include "cli/progress.h"
#include "db/database.h"
#include "memory_render/edit_ops.h"
#include "memory_render/pins.h"
#include "memory_render/snapshot.h"
#include "process/spawn.h"
#include "util/env.h"
#include "util/fd.h"
#include "util/file.h"
#include "util/text.h"
#include "workspace_loader/workspace_loader.h"

namespace orv::cli::mem {

namespace fs = std::filesystem;
namespace mr = memory::render;

namespace {

// How often the wait for the editor looks at it, and marks progress.
constexpr auto kEditorPoll = std::chrono::milliseconds(250);

// A signal takes precedence over the code: a child ended by signal 15 reads "signal: 15" whatever
// its code field holds.
std::string exit_text(const process::ExitStatus& status) {
  if (status.signal != 0) return fmt::format("signal: {}", status.signal);
  return fmt::format("exit code: {}", status.code);
}

fs::path temporary_folder() {
  // The error_code overload reports failure without throwing, so an unusable temporary folder
  // setting falls back to /tmp.
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

// Runs the editor on `file` and waits for it, marking progress meanwhile.
Result<process::ExitStatus> run_editor(const std::string& editor, const fs::path& file) {
  process::SpawnOptions options;
  options.argv = editor_argv(editor, file);
  options.register_child = true;
  auto child = process::spawn(options);
  if (!child) return fail(fmt::format("could not launch $EDITOR ({}): {}", editor, child.error().chain()));
  // try_wait has three outcomes: an error, an empty value while the editor still runs, or its exit
  // status. The loop has no time limit, since an edit may take as long as the person likes.
  for (;;) {
    auto ended = child->try_wait();
    if (!ended) return fail(ended.error().context(fmt::format("waiting for the editor ({})", editor)));
    if (*ended) return **ended;
    mark_progress();
    std::this_thread::sleep_for(kEditorPoll);
  }
}

}  // namespace

std::string chosen_editor() {
  if (auto visual = env::get("VISUAL")) return *visual;
  if (auto editor = env::get("EDITOR")) return *editor;
  return "vi";
}

std::vector<std::string> editor_argv(const std::string& editor, const fs::path& file) {
  // After -c and the script, the second "sh" fills $0 and the file becomes $1. With "nano -w" the
  // script is `nano -w "$1"`, so options in the editor text still work.
  return {"sh", "-c", editor + " \"$1\"", "sh", util::path_text(file)};
}

std::string edit_summary(const mr::EditCounts& counts) {
  std::string summary;
  auto part = [&](std::uint64_t n, std::string_view what) {
    if (n == 0) return;
    // The separator depends on what is already written, not on position, so leading zero counts
    // leave no stray dot: removed 4 and moved 2 give "4 removed · 2 moved".
    if (!summary.empty()) summary += " · ";
    summary += fmt::format("{} {}", n, what);
  };
  part(counts.added, "pinned");
  part(counts.removed, "removed");
  part(counts.rejected, "marked wrong");
  part(counts.moved, "moved");
  return summary;
}

Result<fs::path> create_private_copy(const fs::path& folder, const std::string& stem, std::string_view text) {
  // mkstemps overwrites the six X in this string in place. Its suffix length of 3 covers ".md", so
  // the two must change together.
  std::string name = util::path_text(folder / (stem + "-XXXXXX.md"));
  // mkstemps opens with O_CREAT | O_EXCL and mode 0600: an existing file or
  // link under the name is never opened, another name is drawn instead.
  const util::Fd fd(::mkstemps(name.data(), 3));
  if (fd.get() < 0) return fail(fmt::format("create {}: {}", name, std::strerror(errno)));
  const fs::path path(name);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A short write just continues with the rest, but a result of zero counts as failure, because
    // retrying it could loop forever.
    if (n <= 0) {
      // The reason is taken before the removal, which may overwrite errno.
      const std::string reason = std::strerror(errno);
      std::error_code ec;
      fs::remove(path, ec);
      return fail(fmt::format("write {}: {}", name, reason));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return path;
}

// Works in three stages: render and hash the current state, let the editor change a private copy,
// then render again and compare hashes before diffing. Only a matching hash lets the diff reach
// edit_apply, so changes made by others during the edit are not overwritten by operations computed
// from old text.
Status edit(const fs::path& memory_db, const std::optional<std::string>& project, bool dry_run, std::ostream& out) {
  const mr::RenderBudget request = render_request(memory_db, project);
  // The rendering outlives the block, while the database handle does not: it is released before
  // the editor starts and is not held through a long edit.
  mr::RenderOutput base;
  {
    auto db = open_memory_db(memory_db);
    if (!db) return fail(db.error());
    auto rendering = mr::memory_render(**db, request);
    if (!rendering) return fail(rendering.error());
    base = std::move(*rendering);
  }
  const std::string base_hash = mr::render_body_hash(base.markdown);

  const fs::path folder = temporary_folder();
  auto working = create_private_copy(folder, fmt::format("orv-mem-edit-{}", ::getpid()), base.markdown);
  if (!working) return fail(working.error());

  const std::string editor = chosen_editor();
  auto status = run_editor(editor, *working);
  std::optional<std::string> edited;
  if (status && status->success()) {
    // The text must be read before the working copy is removed below.
    auto text = util::read_file(*working);
    if (!text) {
      std::error_code ec;
      fs::remove(*working, ec);
      return fail(text.error().context(fmt::format("read {}", util::path_text(*working))));
    }
    edited = std::move(*text);
  }
  // Removal comes before the status checks, so a failed launch or a non-zero exit leaves no
  // working copy behind.
  std::error_code ec;
  fs::remove(*working, ec);
  if (!status) return fail(status.error());
  if (!edited) return fail(fmt::format("editor exited with {} — nothing applied", exit_text(*status)));

  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // The same request as for the first rendering is used, since a different budget or project could
  // change the body and look like a conflict.
  auto now = mr::memory_render(**db, request);
  if (!now) return fail(now.error());
  if (mr::render_body_hash(now->markdown) != base_hash) {
    // The working copy is already gone, so this new file is the only place where the person's text
    // survives.
    auto conflict = create_private_copy(folder, "orv-mem-edit-conflict", *edited);
    if (!conflict) return fail(conflict.error());
    return fail(fmt::format(
        "the render changed while you were editing — nothing applied.\nYour text is saved at {}.\n"
        "Re-run `orv-core mem edit` and re-apply it against the current content.",
        util::path_text(*conflict)));
  }

  auto pins = mr::list_pins(**db);
  if (!pins) return fail(pins.error());
  // The diff runs against the first rendering, which the person actually saw, together with the
  // bullets that belong to it.
  const std::vector<mr::PinOp> ops = mr::edit_diff(base.markdown, *edited, base.bullets, *pins);
  if (ops.empty()) {
    out << "[mem edit] no changes\n";
    return {};
  }
  if (dry_run) {
    for (const mr::PinOp& op : ops) out << mr::debug_form(op) << '\n';
    out << fmt::format("[mem edit] {} op(s) — dry run, nothing applied\n", ops.size());
    return {};
  }

  auto counts = mr::edit_apply(**db, ops, project);
  if (!counts) return fail(counts.error());
  // Flushed now because the pins are already applied, while the rendering below can still fail and
  // turn the result into an error.
  out << fmt::format("[mem edit] {}\n", edit_summary(*counts)) << std::flush;

  // Only an edit without a project refreshes the workspace snapshot; a project's rendering is not
  // written there. A failed write is ignored, and a frozen workspace is left alone.
  if (!project) {
    auto fresh = mr::memory_render(**db, mr::RenderBudget(request));
    if (!fresh) return fail(fresh.error());
    const fs::path workspace = workspace_root_from_config();
    // The snapshot is a convenience; the pins are what the edit changed.
    if (!workspace_loader::frozen_reason(workspace)) (void)mr::write_memory_md(workspace, fresh->markdown);
  }
  return {};
}

}  // namespace orv::cli::mem
