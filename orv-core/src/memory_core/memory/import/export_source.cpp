// Reading the files of a chat export, folder or .zip, under the import
// size limits.
#include "memory/import/export_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "util/text.h"

namespace orv::memory::import {
namespace fs = std::filesystem;

namespace {

// Reads named files from an export folder or .zip under one budget that a source's reads share.
// open settles the form; read_file looks the name up and goes on to read_path or read_entry, which
// take the cap before reading and charge the bytes afterwards. An absent file is an empty
// optional, not an error.
std::uint64_t left_of(const ExportBudget& budget) {
  return budget.limits.max_total_bytes > budget.used ? budget.limits.max_total_bytes - budget.used : 0;
}

// Counts `bytes` against the total, never past it.
void spend(ExportBudget& budget, std::uint64_t bytes) {
  budget.used += std::min(bytes, left_of(budget));
}

Result<std::string> utf8_text(std::string bytes, std::string_view name) {
  if (!util::is_valid_utf8(bytes)) return fail(fmt::format("{} is not UTF-8 text", name));
  return bytes;
}

}  // namespace

std::uint64_t ExportBudget::cap() const { return std::min(limits.max_file_bytes, left_of(*this)); }

Error ExportBudget::over(std::string_view name, std::string_view export_shown) const {
  // Finds which limit set the cap. With a total of 100, 70 used and a file limit of 50, only 30 is
  // left, so the total is named; on a tie it is the file limit.
  if (left_of(*this) < limits.max_file_bytes)
    return Error(total_bytes_error(export_shown, limits.max_total_bytes).message(), kOverTotalLimit);
  return Error(oversized_file_error(name, limits.max_file_bytes).message(), kOverFileLimit);
}

ExportSource::ExportSource(Form form, fs::path path, ImportLimits limits)
    : form_(form), path_(std::move(path)), shown_(util::path_text(path_)), budget_{limits} {}

Result<ExportSource> ExportSource::open(const fs::path& typed, ImportLimits limits) {
  std::error_code ec;
  fs::path canonical = fs::canonical(typed, ec);
  if (ec) {
    return fail(Error(ec.message()).context(fmt::format("export path does not exist: {}", util::path_text(typed))));
  }
  if (fs::is_directory(canonical, ec)) return ExportSource(Form::Folder, std::move(canonical), limits);
  // Directories were handled above, so a folder whose name ends in .zip is still read as a folder.
  if (util::ascii_iequals(canonical.extension().native(), ".zip"))
    return ExportSource(Form::Zip, std::move(canonical), limits);
  return fail(fmt::format("expected a .zip export or an extracted directory: {}", util::path_text(canonical)));
}

Result<zip::Archive*> ExportSource::archive() {
  // The archive is opened on first use and kept, so a damaged one or one with too many entries
  // fails at the first read, not in open.
  if (!archive_) {
    auto opened = zip::Archive::open(path_, budget_.limits.max_entries);
    if (!opened) {
      if (zip::is_too_many_entries(opened.error()))
        return fail(entry_count_error(shown_, budget_.limits.max_entries));
      return fail(opened.error());
    }
    archive_.emplace(*std::move(opened));
  }
  return &*archive_;
}

Result<std::string> ExportSource::read_entry(std::size_t index) {
  auto zipped = archive();
  if (!zipped) return fail(zipped.error());
  zip::Archive& archive = **zipped;
  const std::string name = archive.entries().at(index).name;
  const std::uint64_t cap = budget_.cap();
  std::string out;
  std::uint64_t seen = 0;
  auto read = archive.read_to(index, cap, [&](std::string_view piece) -> Status {
    seen += piece.size();
    out.append(piece);
    return {};
  });
  if (!read) {
    if (!zip::is_over_cap(read.error())) return fail(read.error());
    // The error is built before the bytes are charged. Charging first would shrink what is left
    // and could turn a file-limit error into a total-limit one.
    Error over = budget_.over(name, shown_);
    spend(budget_, std::max(seen, cap));
    return fail(std::move(over));
  }
  spend(budget_, seen);
  return utf8_text(std::move(out), name);
}

Result<std::string> ExportSource::read_path(const fs::path& file, std::string_view name) {
  const std::uint64_t cap = budget_.cap();
  auto bytes = read_file_capped(file, cap);
  if (!bytes) return fail(bytes.error().context(fmt::format("read {}", util::path_text(file))));
  if (!*bytes) {
    Error over = budget_.over(name, shown_);
    // An oversized file comes back without a byte count, so the full cap is charged for it.
    spend(budget_, cap);
    return fail(std::move(over));
  }
  spend(budget_, (*bytes)->size());
  return utf8_text(std::move(**bytes), name);
}

Result<std::optional<std::string>> ExportSource::read_file(std::string_view name) {
  if (form_ == Form::Folder) {
    const fs::path file = path_ / fs::path(std::string(name));
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::optional<std::string>();
    auto text = read_path(file, name);
    if (!text) return fail(text.error());
    return std::optional<std::string>(*std::move(text));
  }
  auto zipped = archive();
  if (!zipped) return fail(zipped.error());
  const auto index = (*zipped)->find(name);
  if (!index) return std::optional<std::string>();
  const zip::Entry& entry = (*zipped)->entries()[*index];
  // A directory or symlink entry is treated as if the export had no such file.
  if (entry.directory || entry.symlink) return std::optional<std::string>();
  auto text = read_entry(*index);
  if (!text) return fail(text.error());
  return std::optional<std::string>(*std::move(text));
}

}  // namespace orv::memory::import
