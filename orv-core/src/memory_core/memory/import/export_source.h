// A chat export as the importers read it: the .zip a service hands out, or
// the folder it was extracted to, read file by file under the import size
// limits. The bytes of every read count against the export's total while
// they are inflated; sizes the archive declares are not trusted. Blocking;
// one thread at a time (reads share the archive's one reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "memory/import/import_limits.h"
#include "util/error.h"
#include "zip/zip.h"

namespace orv::memory::import {

// Error code (`Error::code()`) of a read that passed the per-file limit, so
// that a caller can skip an optional file and refuse a required one.
inline constexpr int kOverFileLimit = 0x1e01;
inline bool is_over_file_limit(const Error& error) { return error.code() == kOverFileLimit; }
// Error code of a read that passed what is left of the export's total: the
// import cannot go on.
inline constexpr int kOverTotalLimit = 0x1e02;
inline bool is_over_total_limit(const Error& error) { return error.code() == kOverTotalLimit; }

// What is left of an export's byte allowance.
struct ExportBudget {
  ImportLimits limits;
  std::uint64_t used = 0;  // bytes read or inflated so far

  // The cap of the next read: the file limit, or less when the total is nearer.
  std::uint64_t cap() const;
  // The error of a read that passed cap(): total_bytes_error(`export_shown`)
  // with the code kOverTotalLimit when the total was the nearer bound, else
  // oversized_file_error(`name`) with the code kOverFileLimit.
  Error over(std::string_view name, std::string_view export_shown) const;
};

class ExportSource {
 public:
  enum class Form { Folder, Zip };

  // Resolves `typed` to its canonical path. A folder is read as an extracted
  // export; a file whose extension is "zip" in any ASCII case as the
  // archive. Errors: "export path does not exist: {typed}" (the system's
  // reason as cause), "expected a .zip export or an extracted directory:
  // {canonical}".
  static Result<ExportSource> open(const std::filesystem::path& typed, ImportLimits limits);

  Form form() const { return form_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& shown() const { return shown_; }  // the canonical path as text
  ExportBudget& budget() { return budget_; }

  // The text of the file `name` (relative, "/"-separated) of the export:
  //  - folder: the joined path when it is a regular file (links followed),
  //    else nothing;
  //  - zip: the entry of exactly that name, else nothing (the archive's
  //    open error is returned).
  // Errors: the read's, "{name} is not UTF-8 text", and the budget's (codes
  // kOverFileLimit and kOverTotalLimit).
  Result<std::optional<std::string>> read_file(std::string_view name);

  // The archive, opened on first use and kept; past the entry limit the
  // error is entry_count_error. Only for the Zip form.
  Result<zip::Archive*> archive();

  // The content of archive entry `index` under the budget, labelled by its
  // name; the same errors as read_file.
  Result<std::string> read_entry(std::size_t index);

  // The content of the file at `file` (of the folder) under the budget,
  // labelled `name`; the same errors as read_file.
  Result<std::string> read_path(const std::filesystem::path& file, std::string_view name);

 private:
  ExportSource(Form form, std::filesystem::path path, ImportLimits limits);

  Form form_;
  std::filesystem::path path_;
  std::string shown_;
  ExportBudget budget_;
  std::optional<zip::Archive> archive_;
};

}  // namespace orv::memory::import
