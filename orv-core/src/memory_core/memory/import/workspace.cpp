// The agent workspace importer: finding the memory files of a root and its
// profiles, the .zip extraction into a private scratch folder, and the copy
// of each file into the import folder.
#include "memory/import/workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <tuple>
#include <utility>

#include "memory/import/import_jobs.h"
#include "memory/import/import_limits.h"
#include "memory/import/sanitize.h"
#include "util/fd.h"
#include "util/relative_path.h"
#include "util/scratch_folder.h"
#include "util/text.h"
#include "util/visited_dirs.h"
#include "zip/zip.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;

// Turns a workspace folder, or a .zip of one, into cleaned Markdown files in the import folder.
// import_workspace resolves the path and picks the way: a folder goes straight to import_root, an
// archive first through import_zip, which extracts it to a scratch folder and looks for the root
// there. import_root gathers all files before it starts the job, then RootImport reads, sanitizes
// and writes them one by one. All of them add to one ImportReport, into which the archive's own
// skips and warnings are carried. Per-file problems are counted and passed over; other errors end
// the run.
constexpr ImportSource kKind = ImportSource::Openclaw;
// The extraction folder itself is tested as well, so a root may lie up to three folders below the
// top of the archive.
constexpr int kZipSearchDepth = 3;

bool is_file(const fs::path& path) {
  // The error code overload makes a missing or unreadable path count as false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Follows folder links; `seen` keeps a folder reached again through a link
// from being entered twice.
void walk(const fs::path& folder, const fs::path& base, std::string_view prefix, util::VisitedDirs& seen,
          std::vector<WorkspaceFile>& files) {
  if (!seen.first_visit(folder)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // An entry has its own error code, so one whose type cannot be read is passed over while the
    // listing goes on.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      // `base` and `prefix` stay the same all the way down, so a label holds the whole path below
      // the starting folder: 2024/a.md under the prefix "x/memory" becomes "x/memory/2024/a.md".
      walk(it->path(), base, prefix, seen, files);
    } else if (!type_ec && it->path().extension() == ".md") {
      files.push_back({fmt::format("{}/{}", prefix, util::relative_slash_path(it->path(), base)),
                       it->path()});
    }
  }
}

Error system_error(int err) { return Error(std::strerror(err)); }

// ---- .zip extraction ---------------------------------------------------------------


// The components of an entry name split at "/" and "\", empty and "." ones
// dropped; nothing for a name that is absolute, names a drive, climbs with
// "..", or leaves no component.
std::optional<std::vector<std::string>> safe_entry_parts(std::string_view name) {
  // A leading separator must be refused here; the loop below would drop the empty first component
  // and make the name look relative.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    // Without a further separator the component runs to the end of the name. "docs\./a.md" gives
    // "docs", then a dropped ".", then "a.md".
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    // Refuses the whole name, not only the component, so "a/../b.md" is turned down although it
    // would stay inside the folder.
    if (part == ".." || is_drive(part)) return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  // Callers may rely on at least one component; wanted_entry takes the last one without a check.
  if (parts.empty()) return std::nullopt;
  return parts;
}

// libarchive reads a DOS time as a local clock reading; the stamp means UTC.
std::optional<std::chrono::system_clock::time_point> dos_time_as_utc(std::int64_t local_seconds) {
  // No usable stamp: the extracted file then keeps the time at which it was written.
  if (local_seconds <= 0) return std::nullopt;
  ::tzset();
  const auto t = static_cast<std::time_t>(local_seconds);
  struct tm fields {};
  // Undoes the local reading and takes the same clock fields as UTC. In a zone two hours ahead, a
  // stamp of 12:00 arrives as 10:00 UTC; localtime_r gives 12:00 back and timegm makes that 12:00
  // UTC.
  if (::localtime_r(&t, &fields) == nullptr) return std::nullopt;
  const std::time_t utc = ::timegm(&fields);
  if (utc == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(utc);
}

Status write_all(int fd, std::string_view bytes) {
  // write may accept only part of the bytes, so the loop goes on with the remainder.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// What extraction hands on to the import of the extracted root.
struct Extracted {
  // Counts extracted files only; zero makes import_zip stop with its "holds no .md files" error.
  std::size_t files = 0;
  // Starting value of the report's own count, to which import_file adds.
  std::uint64_t skipped = 0;
  std::vector<std::string> warnings;
};

bool wanted_entry(const zip::Entry& entry, const std::vector<std::string>& parts) {
  if (entry.directory || entry.symlink) return false;
  // Matches the component at any depth, not only at the top of the archive.
  if (std::find(parts.begin(), parts.end(), "__MACOSX") != parts.end()) return false;
  return util::ascii_lower(fs::path(parts.back()).extension().string()) == ".md";
}

// Extracts the Markdown file entries of the archive below `into`, in
// archive order, counting every byte inflated against the limits.
Result<Extracted> extract_markdown(zip::Archive& archive, const fs::path& into,
                                   const ImportLimits& limits, std::string_view shown) {
  Extracted out;
  // Runs across all entries and is not lowered when an oversized one is dropped, so it bounds the
  // work done, not just the bytes kept.
  std::uint64_t total = 0;
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& entry = entries[i];
    const auto parts = safe_entry_parts(entry.name);
    if (!parts || !wanted_entry(entry, *parts)) continue;
    fs::path target = into;
    // Built from the checked components, never from the raw entry name, so the target stays below
    // `into`.
    for (const auto& part : *parts) target /= part;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error(ec.message()));
    // O_NOFOLLOW refuses a link as the last component, and 0600 keeps the file private to the
    // user. With O_TRUNC a later entry of the same name replaces the earlier content.
    util::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
      return fail(system_error(errno).context(fmt::format("write extracted {}", entry.name)));
    auto copied = archive.read_to(i, limits.max_file_bytes, [&](std::string_view piece) -> Status {
      total += piece.size();
      // Checked before the piece is written, so the bytes that break the limit never reach the
      // disk.
      if (total > limits.max_total_bytes) return fail(total_bytes_error(shown, limits.max_total_bytes));
      return write_all(fd.get(), piece);
    });
    if (!copied) {
      // Only an entry over the per-file limit is survivable; a write error, the total limit or a
      // damaged archive ends the extraction.
      if (!zip::is_over_cap(copied.error())) return std::unexpected(copied.error());
      // Pieces up to the limit may already be on disk, and the later folder walk would import the
      // cut-off file.
      fs::remove(target, ec);
      ++out.skipped;
      out.warnings.push_back(oversized_skip_warning(entry.name, limits.max_file_bytes));
      continue;
    }
    // Done after the content, since writing would move the time again. import_file reads this time
    // back and passes it on to write_import_file.
    if (const auto at = dos_time_as_utc(entry.modified)) set_modified_time(target, *at);
    ++out.files;
  }
  return out;
}

// ---- the import of one root ---------------------------------------------------------

class RootImport {
 public:
  // Keeps references only, so all arguments but `dry_run` must outlive the object.
  RootImport(db::Database& db, const fs::path& workspace, bool dry_run, const WorkspaceSeams& seams,
             ImportReport& report)
      : db_(db), workspace_(workspace), dry_run_(dry_run), seams_(seams), report_(report) {}

  Status import_file(const WorkspaceFile& file) {
    auto bytes = read_file_capped(file.path, limits_.max_file_bytes);
    // The result has two layers: an error means the file could not be read, an empty optional that
    // it is over the limit. The inner test must come before the `**bytes`. Unreadable and
    // non-UTF-8 files are counted without a warning.
    if (!bytes || (*bytes && !util::is_valid_utf8(**bytes))) {
      ++report_.skipped;
      return {};
    }
    if (!*bytes) {
      ++report_.skipped;
      report_.warnings.push_back(oversized_skip_warning(file.label, limits_.max_file_bytes));
      return {};
    }
    // From here on only the cleaned text is used; the raw bytes are not written anywhere.
    const SanitizedText clean = sanitize(**bytes);
    add_flagged(report_, file.label, clean.flagged);
    auto chunks = write_import_file(db_, workspace_, kKind, file.label, clean.text, dry_run_,
                                    modified_time(file.path), seams_.write);
    if (!chunks) {
      // A refused name costs only this file, while any other write error ends the import.
      if (!is_unsafe_import_name(chunks.error())) return std::unexpected(chunks.error());
      ++report_.skipped;
      report_.warnings.push_back(fmt::format("{}:0 — unsafe import path skipped", file.label));
      return {};
    }
    // Reached in a dry run too, where it counts the files that would be written.
    ++report_.files_written;
    report_.chunks_indexed += *chunks;
    return {};
  }

 private:
  db::Database& db_;
  const fs::path& workspace_;
  const bool dry_run_;
  const WorkspaceSeams& seams_;
  ImportReport& report_;
  // Read from the environment once per import, so all files of a run are held to the same limit.
  const ImportLimits limits_ = import_limits_from_env();
};

Result<ImportReport> import_root(db::Database& db, const fs::path& workspace, const fs::path& root,
                                 std::string_view label, const fs::path& origin, bool dry_run,
                                 const WorkspaceSeams& seams, Extracted carried) {
  // Made from the origin and not from `root`, which for an archive lies in a scratch folder made
  // anew for each run.
  const std::string id = job_id(kKind, origin);
  std::vector<WorkspaceFile> files;
  collect_workspace_files(root, label, files);
  // Profile files get "{label}/profiles/{name}" in front, so they cannot collide with the root's
  // own MEMORY.md or USER.md.
  for (const WorkspaceProfile& profile : list_profiles(root))
    collect_workspace_files(profile.path, fmt::format("{}/profiles/{}", label, profile.name), files);
  // Must stay ahead of start_import_job, so that an empty source leaves no job behind.
  if (files.empty()) {
    return fail(fmt::format(
        "nothing to import from {} — expected MEMORY.md, USER.md, a memory/ directory or a "
        "memories/ directory (Hermes profiles: profiles/<name>/memories/).",
        util::path_text(origin)));
  }
  if (!dry_run) {
    if (auto started = start_import_job(db, id, kKind, origin); !started)
      return std::unexpected(started.error());
  }
  ImportReport report(std::string(source_name(kKind)), id);
  report.dry_run = dry_run;
  report.skipped = carried.skipped;
  report.warnings = std::move(carried.warnings);
  // Fills `report` through a reference; the job is finished with the totals only after the loop.
  RootImport run(db, workspace, dry_run, seams, report);
  for (const WorkspaceFile& file : files) {
    if (auto done = run.import_file(file); !done) return std::unexpected(done.error());
  }
  if (!dry_run) {
    if (auto finished = finish_import_job(db, id, report); !finished)
      return std::unexpected(finished.error());
  }
  return report;
}

Result<ImportReport> import_zip(db::Database& db, const fs::path& workspace, const fs::path& zip_path,
                                bool dry_run, const WorkspaceSeams& seams) {
  const std::string shown = util::path_text(zip_path);
  const ImportLimits limits = import_limits_from_env();
  // Must live until import_root has returned, because the files are read from this folder during
  // the import.
  auto scratch = util::ScratchFolder::make("orv-import-");
  if (!scratch) return std::unexpected(scratch.error().context("temp dir for the export zip"));
  {
    // Opened only to get the system's own reason, such as a missing permission, before the archive
    // reader could report the file as a bad archive. The block closes it at once.
    util::Fd probe(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (probe.get() < 0)
      return fail(system_error(errno).context(fmt::format("open export zip: {}", shown)));
  }
  auto archive = zip::Archive::open(zip_path, limits.max_entries);
  if (!archive) {
    const Error& why = archive.error();
    if (zip::is_too_many_entries(why)) return fail(entry_count_error(shown, limits.max_entries));
    // Uses the first underlying cause where there is one and the error's own message otherwise.
    const Error cause(why.causes().empty() ? why.message() : why.causes().front());
    return fail(cause.context(fmt::format("not a readable .zip archive: {}", shown)));
  }
  auto extracted = extract_markdown(*archive, scratch->path(), limits, shown);
  if (!extracted) return std::unexpected(extracted.error());
  if (extracted->files == 0) {
    return fail(fmt::format(
        "{} holds no .md files — an OpenClaw/Hermes export needs MEMORY.md, USER.md, a memory/ "
        "directory or a memories/ directory.",
        shown));
  }
  // Files may have been extracted and still lie where no workspace keeps them, which is why this
  // failure has its own message with the count.
  const auto root = find_workspace_root(scratch->path(), kZipSearchDepth);
  if (!root) {
    return fail(fmt::format(
        "{} has {} markdown file(s) but none where an OpenClaw/Hermes home keeps them (MEMORY.md, "
        "USER.md, memory/ or memories/, at the top of the zip or one folder in). Is this an export "
        "of ~/.openclaw/workspace or ~/.hermes?",
        shown, extracted->files));
  }
  // The label comes from the archive's name and not from the folder found inside: "my export.zip"
  // is imported under "my_export".
  return import_root(db, workspace, *root, source_slug(util::path_text(zip_path.stem())), zip_path,
                     dry_run, seams, std::move(*extracted));
}

}  // namespace

std::string source_slug(std::optional<std::string_view> name) {
  const std::string_view text = name.value_or(std::string_view{});
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only the first byte of a multi-byte character yields a "_", so "Café" becomes "Caf_" and not
    // "Caf__".
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '.' || byte == '-' || byte == '_';
    out += keep ? c : '_';
  }
  // "." and ".." would name the import folder itself or its parent instead of a folder below it.
  if (out.empty() || out == "." || out == "..") return "root";
  return out;
}

bool is_workspace_root(const fs::path& folder) {
  // The same four names that collect_workspace_files reads; a new kind of source has to be added
  // in both places.
  return is_file(folder / "MEMORY.md") || is_file(folder / "USER.md") ||
         is_folder(folder / "memory") || is_folder(folder / "memories");
}

std::vector<WorkspaceProfile> list_profiles(const fs::path& root) {
  std::vector<WorkspaceProfile> profiles;
  std::error_code ec;
  fs::directory_iterator it(root / "profiles", ec);
  if (ec) return profiles;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Other folders below "profiles" are left out silently, so stray ones do not make their parent
    // look like a root.
    if (!it->is_directory(type_ec) || !is_workspace_root(it->path())) continue;
    profiles.push_back({util::path_text(it->path().filename()), it->path()});
  }
  // Directory listings come in no fixed order. The path breaks ties because two different names
  // can turn into the same text once invalid sequences are replaced.
  std::sort(profiles.begin(), profiles.end(), [](const WorkspaceProfile& a, const WorkspaceProfile& b) {
    return std::tie(a.name, a.path) < std::tie(b.name, b.path);
  });
  return profiles;
}

std::optional<fs::path> find_workspace_root(const fs::path& folder, int depth) {
  // The folder is tested before its depth and its sub-folders, so the outermost match wins and
  // depth 0 still tests the folder itself.
  if (is_workspace_root(folder) || !list_profiles(folder).empty()) return folder;
  if (depth <= 0) return std::nullopt;
  std::vector<fs::path> subfolders;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) subfolders.push_back(it->path());
  }
  // Sorting makes the choice between several possible roots the same on each run.
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& sub : subfolders) {
    if (auto found = find_workspace_root(sub, depth - 1)) return found;
  }
  return std::nullopt;
}

void walk_markdown(const fs::path& folder, const fs::path& base, std::string_view prefix,
                   std::vector<WorkspaceFile>& files) {
  // New for each call, so folders seen in the walk of memory/ do not hold back the walk of
  // memories/.
  util::VisitedDirs seen;
  walk(folder, base, prefix, seen, files);
}

void collect_workspace_files(const fs::path& root, std::string_view prefix,
                             std::vector<WorkspaceFile>& files) {
  if (is_file(root / "MEMORY.md"))
    files.push_back({fmt::format("{}/MEMORY-imported.md", prefix), root / "MEMORY.md"});
  if (is_file(root / "USER.md"))
    files.push_back({fmt::format("{}/USER-imported.md", prefix), root / "USER.md"});
  // Files keep their names here: a MEMORY.md inside memory/ is not renamed, unlike one directly
  // inside memories/.
  if (is_folder(root / "memory"))
    walk_markdown(root / "memory", root / "memory", fmt::format("{}/memory", prefix), files);
  if (is_folder(root / "memories")) {
    const std::string memories = fmt::format("{}/memories", prefix);
    // Gathered apart from `files`, so the renaming below only touches what this walk found.
    std::vector<WorkspaceFile> found;
    walk_markdown(root / "memories", root / "memories", memories, found);
    const std::string user = memories + "/USER.md";
    const std::string memory = memories + "/MEMORY.md";
    for (WorkspaceFile& file : found) {
      // Compares the whole label, so only a file directly inside memories/ is renamed;
      // memories/sub/USER.md keeps its name.
      if (file.label == user) file.label = memories + "/USER-imported.md";
      else if (file.label == memory) file.label = memories + "/MEMORY-imported.md";
      files.push_back(std::move(file));
    }
  }
}

Result<ImportReport> import_workspace_root(db::Database& db, const fs::path& workspace,
                                           const fs::path& root, std::string_view label,
                                           const fs::path& origin, bool dry_run,
                                           const WorkspaceSeams& seams) {
  // No extraction came before, so nothing is carried into the report.
  return import_root(db, workspace, root, label, origin, dry_run, seams, Extracted{});
}

Result<ImportReport> import_workspace(db::Database& db, const fs::path& workspace, const fs::path& path,
                                      bool dry_run, const WorkspaceSeams& seams) {
  std::error_code ec;
  // Fails for a path that does not exist and resolves links, so different spellings of one folder
  // give the same origin and the same label.
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) {
    return fail(Error(ec.message())
                    .context(fmt::format("openclaw/hermes root does not exist: {}", util::path_text(path))));
  }
  if (is_folder(resolved)) {
    // The folder is taken as the root without a search; if it holds no memory files, import_root
    // reports that.
    return import_root(db, workspace, resolved, source_slug(util::path_text(resolved.filename())),
                       resolved, dry_run, seams, Extracted{});
  }
  if (util::ascii_lower(util::path_text(resolved.extension())) != ".zip") {
    return fail(fmt::format(
        "{} is a file. An OpenClaw/Hermes import takes a workspace DIRECTORY (~/.openclaw/workspace, "
        "~/.hermes) or a .zip of one.",
        util::path_text(resolved)));
  }
  return import_zip(db, workspace, resolved, dry_run, seams);
}

}  // namespace orv::memory::import
