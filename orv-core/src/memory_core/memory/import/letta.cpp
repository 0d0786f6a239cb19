// The Letta agent-file importer.
#include "memory/import/letta.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "memory/import/import_jobs.h"
#include "memory/import/import_limits.h"
#include "memory/import/sanitize.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;

// The block's cleaned value on one line, and its flagged lines as warnings.
std::string block_text(const LettaBlock& block, ImportReport& report) {
  // Sanitising comes before the lines are joined, because flagged entries are reported by their
  // line within the value, as in "persona:2". They are reported even when the cleaned text turns
  // out empty.
  const SanitizedText clean = sanitize(block.value);
  add_flagged(report, block.label, clean.flagged);
  std::string text;
  // Splitting on white space folds "  Ada\n\nLovelace  " into "Ada Lovelace", so a value with line
  // ends cannot spill out of its one bullet.
  for (const std::string_view word : util::white_space_words(clean.text)) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace

void collect_letta_blocks(const nlohmann::json& value, std::vector<LettaBlock>& out) {
  // The stack holds pointers into `value`, not copies, so the document must stay unchanged during
  // the walk.
  std::vector<const nlohmann::json*> stack{&value};
  while (!stack.empty()) {
    // The reference is to the node in the document, not to the stack slot, so it outlives the pop
    // and the pushes below.
    const nlohmann::json& node = *stack.back();
    stack.pop_back();
    if (node.is_array()) {
      // The last element pushed is the first popped, so pushing in reverse visits [a, b] as a,
      // then b.
      for (auto it = node.rbegin(); it != node.rend(); ++it) stack.push_back(&*it);
      continue;
    }
    if (!node.is_object()) continue;
    if (const auto v = node.find("value"); v != node.end() && v->is_string()) {
      const std::string& text = v->get_ref<const std::string&>();
      if (!util::trim(text).empty()) {
        const auto label = node.find("label");
        out.push_back({label != node.end() && label->is_string() ? label->get<std::string>() : std::string(), text});
      }
    }
    // Members come in ascending name order; pushed in reverse, they are
    // walked in it.
    for (auto it = node.rbegin(); it != node.rend(); ++it) stack.push_back(&*it);
  }
}

Result<ImportReport> import_letta(db::Database& db, const fs::path& root, const fs::path& path, bool dry_run,
                                  const ImportWriteSeams& seams) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(fmt::format(".af file does not exist: {}", util::path_text(path)));
  const std::string shown = util::path_text(canonical);

  const ImportLimits limits = import_limits_from_env();
  auto bytes = read_file_capped(canonical, limits.max_file_bytes);
  if (!bytes) return fail(bytes.error().context(fmt::format("read {}", shown)));
  // A read that worked but holds no bytes means the file is over the limit; an I/O failure was
  // returned just above.
  if (!*bytes) return std::unexpected(oversized_file_error(shown, limits.max_file_bytes));
  auto doc = util::parse_json(**bytes);
  if (!doc) return fail(doc.error().context(fmt::format("parse .af JSON at {}", shown)));

  // The id is made from the canonical path, so the same file reached through another spelling or a
  // link maps to the same job.
  const std::string id = job_id(ImportSource::Letta, canonical);
  // The job row starts only after the file has been read and parsed, so a missing, oversized or
  // malformed file leaves no row.
  if (!dry_run) {
    if (auto started = start_import_job(db, id, ImportSource::Letta, canonical); !started) {
      return std::unexpected(started.error());
    }
  }
  ImportReport report(std::string(source_name(ImportSource::Letta)), id);
  report.dry_run = dry_run;

  std::vector<LettaBlock> blocks;
  collect_letta_blocks(*doc, blocks);
  if (!blocks.empty()) {
    std::string content = "# Letta memory blocks\n\n";
    for (const LettaBlock& block : blocks) {
      const std::string text = block_text(block, report);
      // A value can be non-blank and still sanitise to nothing, such as one that is only an HTML
      // comment. It gets no bullet, but the heading is still handed to the writer even if every
      // block ends this way.
      if (text.empty()) continue;
      const std::string fact = block.label.empty() ? text : fmt::format("[{}] {}", block.label, text);
      content += fact_bullet(ImportSource::Letta, std::nullopt, fact);
      content += '\n';
    }
    // All blocks go out in one write under a fixed name, so importing again targets the same file.
    auto chunks =
        write_import_file(db, root, ImportSource::Letta, "blocks.md", content, dry_run, modified_time(path), seams);
    if (!chunks) return std::unexpected(chunks.error());
    // A dry run counts here as well, so its report shows what a real run would do.
    report.files_written += 1;
    report.chunks_indexed += *chunks;
  }
  if (!dry_run) {
    // A failed write has returned before this, so only an import that got through its write is
    // finished, with its final counts.
    if (auto finished = finish_import_job(db, id, report); !finished) return std::unexpected(finished.error());
  }
  return report;
}

}  // namespace orv::memory::import
