// The Obsidian vault importer: the walk for notes, the verbatim copy and the
// digest in batches.
#include "memory/import/obsidian.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "config/memory_config.h"
#include "memory/import/import_jobs.h"
#include "memory/import/import_limits.h"
#include "memory/import/sanitize.h"
#include "memory/scanner_walk.h"
#include "util/json_instances.h"
#include "util/relative_path.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;

// Imports a vault in one pass: collect the note files, read each one, then either write a
// sanitised copy or gather notes into batches whose extracted facts are written as digests.
// import_obsidian_vault drives the order and owns the job row and the report; VaultImport does the
// work per note or batch and adds its counts and warnings to that same report. A note or batch
// that cannot be used is counted as skipped and the run goes on, while a failing write, other than
// an unsafe name, ends it.
constexpr ImportSource kKind = ImportSource::Obsidian;

// The canonical path of a file system root has no last component; the fallback keeps labels from
// starting with an empty folder name.
std::string vault_name(const fs::path& canonical) {
  const fs::path name = canonical.filename();
  return name.empty() ? std::string("vault") : util::path_text(name);
}

// The notes' files, in the walker's order.
std::vector<std::pair<fs::path, std::string>> note_files(const fs::path& vault) {
  // The whole list is gathered before any note is written, so files the import creates cannot join
  // the walk, even if the workspace lies inside the vault.
  std::vector<std::pair<fs::path, std::string>> files;
  scanner::walk_files(vault, scanner::WalkRules{}, [&](const fs::path& path, const fs::path&) {
    if (path.extension() != ".md") return;
    files.emplace_back(path, util::relative_slash_path(path, vault));
  });
  return files;
}

// The state of one import run. It keeps references to the database, root, seams and report, so all
// four must outlive it.
class VaultImport {
 public:
  VaultImport(db::Database& db, const fs::path& root, std::string vault, bool dry_run,
              const ObsidianSeams& seams, ImportReport& report)
      : db_(db),
        root_(root),
        vault_(std::move(vault)),
        dry_run_(dry_run),
        seams_(seams),
        report_(report) {}

  // The note, or nothing when it is passed over (counted, warned where the
  // reason is worth a line).
  std::optional<VaultNote> read_note(const fs::path& path, std::string rel) {
    auto bytes = read_file_capped(path, limits_.max_file_bytes);
    // An unreadable note and one that is not UTF-8 are only counted. An empty inner value passes
    // this test on purpose, because it means the note is over the limit and gets its own warning
    // below.
    if (!bytes || (*bytes && !util::is_valid_utf8(**bytes))) {
      ++report_.skipped;
      return std::nullopt;
    }
    if (!*bytes) {
      ++report_.skipped;
      report_.warnings.push_back(oversized_skip_warning(label_of(rel), limits_.max_file_bytes));
      return std::nullopt;
    }
    // Looks at the text as read, before any sanitising.
    if (is_generated_text(**bytes)) {
      ++report_.skipped;
      return std::nullopt;
    }
    return VaultNote{std::move(rel), std::move(**bytes), modified_time(path)};
  }

  // Reports flagged lines under the note's label and passes the note's own time on to the writer.
  // A digest passes none, since it can draw on many notes.
  Status copy(const VaultNote& note) {
    const std::string label = label_of(note.rel);
    const SanitizedText clean = sanitize(note.text);
    add_flagged(report_, label, clean.flagged);
    return write(label, clean.text, note.modified);
  }

  Status digest(std::span<const VaultNote> batch, std::size_t number,
                const config::memory_config::MemoryConfig& config) {
    const std::vector<nlohmann::json> messages = digest_messages(batch);
    auto facts = seams_.extract(config, messages);
    // A failed extraction adds one to `skipped`, however many notes the batch held, and returns
    // success so that the later batches still run.
    if (!facts) {
      ++report_.skipped;
      report_.warnings.push_back(
          fmt::format("digest-{:02}: extraction failed — {}", number, facts.error().message()));
      return {};
    }
    // No facts means no file, but the number is spent, so the digest files can have gaps in their
    // numbering.
    if (facts->empty()) return {};
    return write(digest_label(vault_, number), digest_content(vault_, number, *facts),
                 std::nullopt);
  }

 private:
  std::string label_of(std::string_view rel) const { return vault_ + "/" + std::string(rel); }

  // The one place both modes write through. An unsafe name becomes a warning and a skip; any other
  // error goes up and ends the import.
  Status write(const std::string& label, std::string_view content,
               std::optional<std::chrono::system_clock::time_point> modified) {
    auto chunks =
        write_import_file(db_, root_, kKind, label, content, dry_run_, modified, seams_.write);
    if (!chunks) {
      if (!is_unsafe_import_name(chunks.error())) return std::unexpected(chunks.error());
      ++report_.skipped;
      report_.warnings.push_back(warning_line(label, 0, "unsafe import path skipped"));
      return {};
    }
    ++report_.files_written;
    report_.chunks_indexed += *chunks;
    return {};
  }

  db::Database& db_;
  const fs::path& root_;
  const std::string vault_;
  const bool dry_run_;
  const ObsidianSeams& seams_;
  ImportReport& report_;
  // Read once when the run is built, so every note is held to the same limit.
  const ImportLimits limits_ = import_limits_from_env();
};

}  // namespace

std::vector<nlohmann::json> digest_messages(std::span<const VaultNote> batch) {
  std::vector<nlohmann::json> messages;
  messages.reserve(batch.size());
  for (const VaultNote& note : batch) {
    // Each inner pair starts with a string, so nlohmann turns the braces into an object and not an
    // array of arrays.
    messages.push_back(
        {{"role", "user"}, {"content", "Note " + note.rel + ":\n" + sanitize(note.text).text}});
  }
  return messages;
}

std::string digest_label(std::string_view vault, std::size_t batch) {
  return fmt::format("{}/digest-{:02}.md", vault, batch);
}

std::string digest_content(std::string_view vault, std::size_t batch,
                           std::span<const std::string> facts) {
  std::string out = fmt::format("# Obsidian digest — {} (batch {})\n\n", vault, batch);
  // Line ends go between bullets and one closes the file. digest() returns before calling this
  // when there are no facts.
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i > 0) out += '\n';
    out += fact_bullet(kKind, std::nullopt, facts[i]);
  }
  out += '\n';
  return out;
}

Result<ImportReport> import_obsidian_vault(db::Database& db, const fs::path& root,
                                           const fs::path& path, bool digest, bool dry_run,
                                           const ObsidianSeams& seams) {
  // Checked before the path is even resolved: calling an empty std::function would throw in the
  // middle of the run, after the job had started.
  if (digest && !seams.extract) return fail("obsidian digest: no extraction routine was given");
  std::error_code ec;
  const fs::path vault = fs::canonical(path, ec);
  if (ec)
    return fail(Error(ec.message())
                    .context(fmt::format("vault does not exist: {}", util::path_text(path))));
  if (!fs::is_directory(vault, ec))
    return fail(fmt::format("vault is not a directory: {}", util::path_text(vault)));

  const std::string name = vault_name(vault);
  // Built from the canonical path, so a relative path or a link to the same vault gives the same
  // job id.
  const std::string id = job_id(kKind, vault);
  if (!dry_run) {
    if (auto started = start_import_job(db, id, kKind, vault); !started)
      return std::unexpected(started.error());
  }
  ImportReport report(std::string(source_name(kKind)), id);
  report.dry_run = dry_run;
  // Writes into `report` by reference, so the report is declared first and is complete once the
  // loops below are done.
  VaultImport run(db, root, name, dry_run, seams, report);

  // Notes are read one at a time (a digest holds one batch), so a large
  // vault never sits in memory whole.
  const auto files = note_files(vault);
  if (!digest) {
    for (const auto& [file, rel] : files) {
      auto note = run.read_note(file, rel);
      if (!note) continue;
      if (auto done = run.copy(*note); !done) return std::unexpected(done.error());
    }
  } else {
    // Loaded once for all batches; a configuration that does not load falls back to the defaults
    // and does not stop the import.
    const auto config =
        config::memory_config::MemoryConfig::load().value_or(config::memory_config::MemoryConfig{});
    std::vector<VaultNote> batch;
    std::size_t number = 0;
    // Hands over what has gathered and empties the batch, whether or not the digest succeeded. The
    // number goes up first, so the first file is digest-01.
    const auto flush = [&]() -> Status {
      if (batch.empty()) return {};
      auto done = run.digest(batch, ++number, config);
      batch.clear();
      return done;
    };
    for (const auto& [file, rel] : files) {
      auto note = run.read_note(file, rel);
      if (!note) continue;
      batch.push_back(std::move(*note));
      // Counts notes that were read, not files seen: skipped ones take no place in a batch. 45
      // usable notes make batches of 20, 20 and 5.
      if (batch.size() == kDigestBatchNotes) {
        if (auto done = flush(); !done) return std::unexpected(done.error());
      }
    }
    // Sends the last, partly filled batch. With exactly 40 usable notes the batch is already empty
    // here, so no third extraction is made.
    if (auto done = flush(); !done) return std::unexpected(done.error());
  }

  if (!dry_run) {
    // Reached only when no write failed; the earlier returns leave the job started but not
    // finished.
    if (auto finished = finish_import_job(db, id, report); !finished)
      return std::unexpected(finished.error());
  }
  return report;
}

}  // namespace orv::memory::import
