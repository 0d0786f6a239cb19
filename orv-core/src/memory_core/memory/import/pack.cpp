// The memory-pack importer.
#include "memory/import/pack.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "memory/embeddings.h"
#include "memory/import/import_jobs.h"
#include "memory/import/import_limits.h"
#include "memory/import/sanitize.h"
#include "memory/pack_format.h"
#include "tokenizer/unicode.h"
#include "util/fd.h"
#include "util/text.h"
#include "zip/zip.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;

// Copies the Markdown entries of a ZIP pack into the workspace as sanitised, indexed files and
// keeps a job row for the run. import_pack opens the archive, settles the label from the file name
// or the manifest, then takes each entry through path check, bounded read, UTF-8 check, sanitising
// and writing. An entry that fails one of these checks is normally counted as skipped and the loop
// goes on; passing the total-bytes limit or a failing write ends the run. The report gathers
// counts and warnings on the way and is stored with the job at the end.
constexpr ImportSource kKind = ImportSource::Pack;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Plain range checks do not depend on the locale and accept negative char values, which
// std::isalpha does not.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The label before any manifest: the pack's file name without its last
// extension.
std::string file_label(const fs::path& pack) {
  // Unlike a manifest name, the stem does not go through pack_label, so spaces and punctuation
  // stay in the label.
  std::string stem = util::path_text(pack.stem());
  return stem.empty() ? std::string("pack") : stem;
}

// The earliest instant a DOS date can name, 1980-01-01 00:00 local time.
std::time_t dos_epoch() {
  ::tzset();
  // tm_year counts from 1900 and tm_mon from 0, so 80, 0, 1 is 1 January 1980; tm_isdst = -1 lets
  // mktime work out daylight saving. Three hours east of UTC the result is 315522000, which is
  // 10800 less than in UTC.
  struct tm fields {};
  fields.tm_year = 80;
  fields.tm_mon = 0;
  fields.tm_mday = 1;
  fields.tm_isdst = -1;
  return ::mktime(&fields);
}

// The entry's DOS time, which the reader has read as a local clock reading;
// nothing before the DOS epoch (an unset, all-zero date lands there).
std::optional<std::chrono::system_clock::time_point> entry_time(const zip::Entry& entry) {
  if (entry.modified <= 0 || entry.modified < static_cast<std::int64_t>(dos_epoch())) return std::nullopt;
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(entry.modified));
}

// The manifest's label and model warning; a manifest that is missing,
// unreadable or no JSON object changes nothing.
void read_manifest(zip::Archive& archive, const ImportLimits& limits, std::string& label, ImportReport& report) {
  const auto index = archive.find(export_::kManifestEntry);
  if (!index) return;
  // The manifest is held to the same size limit as a note; one that exceeds it is ignored without
  // a warning.
  auto bytes = archive.read(*index, limits.max_file_bytes);
  if (!bytes || !util::is_valid_utf8(*bytes)) return;
  const export_::ManifestHints hints = export_::read_manifest_hints(*bytes);
  // The name comes from the pack and becomes a folder name, so it is reduced first: "../x" arrives
  // as "x".
  if (hints.name) label = pack_label(*hints.name);
  if (hints.embedding_model) {
    const std::string ours = embeddings::active_model_id();
    if (*hints.embedding_model != ours) {
      report.warnings.push_back(fmt::format(
          "manifest.json:0 — pack embedding_model '{}' != local '{}' (markdown re-embedded)", *hints.embedding_model,
          ours));
    }
  }
}

void skip_unsafe(ImportReport& report, std::string_view name) {
  ++report.skipped;
  report.warnings.push_back(warning_line(name, 0, "unsafe pack path skipped"));
}

}  // namespace

std::string pack_label(std::string_view name) {
  std::string kept;
  if (util::is_valid_utf8(name)) {
    for (std::size_t i = 0; i < name.size();) {
      // next() moves i past one whole character, so the bytes from start to i are copied
      // unchanged, however many the character takes.
      const std::size_t start = i;
      const char32_t c = tokenizer::unicode::next(name, i);
      if (c == '-' || c == '_' || c == '.' || tokenizer::unicode::is_alphanumeric(c)) {
        kept.append(name.substr(start, i - start));
      }
    }
  }
  // Trimming has to follow the filter, because dropping characters can bring dots to the front:
  // "/../x" is first reduced to "..x" and then to "x". The result is therefore never "." or "..".
  const std::size_t first = kept.find_first_not_of('.');
  if (first == std::string::npos) return "pack";
  const std::size_t last = kept.find_last_not_of('.');
  return kept.substr(first, last - first + 1);
}

std::optional<std::string> pack_entry_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;
  std::string path;
  std::size_t start = 0;
  // start may equal the size: for "a/" the last round sees an empty part at position 2 and drops
  // it. Without a closing separator, start ends at size + 1 and the loop stops.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Refused and not resolved, so "a/../b.md" fails although it would stay inside the folder.
    if (part == "..") return std::nullopt;
    if (!path.empty()) path += '/';
    path += part;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

Result<ImportReport> import_pack(db::Database& db, const fs::path& root, const fs::path& pack, bool dry_run,
                                 const ImportWriteSeams& seams) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(pack, ec);
  if (ec) {
    return fail(Error(ec.message()).context(fmt::format("pack file does not exist: {}", util::path_text(pack))));
  }
  const std::string shown = util::path_text(canonical);
  // Opened only to report the system's own reason, such as a denied permission. A folder can be
  // opened read-only too, so it passes here and fails in the ZIP reader.
  if (util::Fd probe(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC)); probe.get() < 0) {
    return fail(Error(std::strerror(errno)).context(fmt::format("open pack {}", shown)));
  }
  const ImportLimits limits = import_limits_from_env();
  auto archive = zip::Archive::open(canonical, limits.max_entries);
  if (!archive) return fail(archive.error().context(fmt::format("read pack zip {}", shown)));

  // The job starts only after the archive has opened, so an unreadable pack leaves no row.
  const std::string id = job_id(kKind, canonical);
  if (!dry_run) {
    if (auto started = start_import_job(db, id, kKind, canonical); !started) return std::unexpected(started.error());
  }
  ImportReport report(std::string(source_name(kKind)), id);
  report.dry_run = dry_run;

  std::string label = file_label(canonical);
  read_manifest(*archive, limits, label, report);

  // Counts the bytes unpacked over all entries, including those of entries that are skipped later.
  std::uint64_t total = 0;
  const std::vector<zip::Entry>& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& entry = entries[i];
    // The data of a symbolic link is its target path and not a note.
    if (entry.directory || entry.symlink) continue;
    if (!entry.name.empty() && is_separator(entry.name.back())) continue;
    // Has to come before the Markdown test, which would otherwise pass over a nameless entry in
    // silence.
    if (entry.name.empty()) return fail(Error("the stored name is not readable").context("read pack entry name"));
    if (!export_::is_markdown_entry(entry.name)) continue;
    const auto modified = entry_time(entry);
    const auto path = pack_entry_path(entry.name);
    if (!path) {
      skip_unsafe(report, entry.name);
      continue;
    }

    std::string content;
    // Runs for each unpacked piece. The total is checked before the piece is appended, and the
    // error stops the read in the middle of an entry, so content cannot grow beyond the limit.
    auto read = archive->read_to(i, limits.max_file_bytes, [&](std::string_view piece) -> Status {
      total += piece.size();
      if (total > limits.max_total_bytes) return fail(total_bytes_error(shown, limits.max_total_bytes));
      content.append(piece);
      return {};
    });
    if (!read) {
      // total tells the two failures apart: over the limit, the callback's error ends the import;
      // otherwise only this entry is lost, with a warning if it was too large.
      if (total > limits.max_total_bytes) return std::unexpected(read.error());
      ++report.skipped;
      if (zip::is_over_cap(read.error())) {
        report.warnings.push_back(oversized_skip_warning(entry.name, limits.max_file_bytes));
      }
      continue;
    }
    if (!util::is_valid_utf8(content)) {
      ++report.skipped;
      continue;
    }

    const SanitizedText clean = sanitize(content);
    add_flagged(report, entry.name, clean.flagged);
    auto chunks =
        write_import_file(db, root, kKind, fmt::format("{}/{}", label, *path), clean.text, dry_run, modified, seams);
    if (!chunks) {
      // A component the writer refuses (a drive inside the name, a NUL) is
      // as unsafe as one refused above.
      if (is_unsafe_import_name(chunks.error())) {
        skip_unsafe(report, entry.name);
        continue;
      }
      return std::unexpected(chunks.error());
    }
    // Counts every accepted write, even one that gives no chunks.
    ++report.files_written;
    report.chunks_indexed += *chunks;
  }

  if (!dry_run) {
    // Comes last because it stores the report, whose counts must be final by then.
    if (auto finished = finish_import_job(db, id, report); !finished) return std::unexpected(finished.error());
  }
  return report;
}

}  // namespace orv::memory::import
