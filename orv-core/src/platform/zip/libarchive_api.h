// libarchive's entry points as the ZIP reader and writer call them, bound
// with dlopen on first use so that only a process that touches a ZIP maps
// the library and its closure. Internal to the zip module.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include "util/error.h"

namespace orv::zip {

struct ArchiveApi {
  // Reading.
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_support_format_zip_seekable) support_zip = nullptr;
  decltype(&::archive_read_open_fd) open_fd = nullptr;
  decltype(&::archive_read_open_memory) open_memory = nullptr;
  decltype(&::archive_read_next_header) next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  // Writing.
  decltype(&::archive_write_new) write_new = nullptr;
  decltype(&::archive_write_set_format_zip) write_format_zip = nullptr;
  decltype(&::archive_write_zip_set_compression_deflate) write_zip_deflate = nullptr;
  decltype(&::archive_write_set_bytes_in_last_block) write_last_block = nullptr;
  decltype(&::archive_write_open_fd) write_open_fd = nullptr;
  decltype(&::archive_write_header) write_header = nullptr;
  decltype(&::archive_write_data) write_data = nullptr;
  decltype(&::archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&::archive_write_close) write_close = nullptr;
  decltype(&::archive_write_free) write_free = nullptr;
  // Both.
  decltype(&::archive_error_string) error_string = nullptr;
  // Entries.
  decltype(&::archive_entry_new) entry_new = nullptr;
  decltype(&::archive_entry_free) entry_free = nullptr;
  decltype(&::archive_entry_clear) entry_clear = nullptr;
  decltype(&::archive_entry_pathname) pathname = nullptr;
  decltype(&::archive_entry_set_pathname_utf8) set_pathname_utf8 = nullptr;
  decltype(&::archive_entry_filetype) filetype = nullptr;
  decltype(&::archive_entry_set_filetype) set_filetype = nullptr;
  decltype(&::archive_entry_set_perm) set_perm = nullptr;
  decltype(&::archive_entry_mtime) mtime = nullptr;
  decltype(&::archive_entry_set_mtime) set_mtime = nullptr;
  decltype(&::archive_entry_size) size = nullptr;
  decltype(&::archive_entry_size_is_set) size_is_set = nullptr;
  decltype(&::archive_entry_set_size) set_size = nullptr;
  decltype(&::archive_entry_unset_size) unset_size = nullptr;
};

// The bound entry points, loaded once per process and never unloaded; the
// loading failure ("cannot load libarchive: ..." or "libarchive lacks a
// needed function") every time when the library is missing.
Result<const ArchiveApi*> archive_api();

// libarchive converts entry names through the calling thread's locale; these
// are the two locales the reader and writer convert under (0 when the
// system lacks one).
locale_t c_locale();
locale_t utf8_locale();

// Sets the calling thread's locale for its lifetime (nothing for 0).
class LocaleScope {
 public:
  explicit LocaleScope(locale_t locale)
      : saved_(locale != static_cast<locale_t>(0) ? ::uselocale(locale) : 0) {}
  ~LocaleScope() {
    if (saved_ != static_cast<locale_t>(0)) ::uselocale(saved_);
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  locale_t saved_;
};

}  // namespace orv::zip
