// dlopen of libarchive and the lookup of every entry point, once.
#include "zip/libarchive_api.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <string>

namespace orv::zip {
namespace {

// Loads libarchive on the first call of archive_api and fills one process-wide table of function
// pointers through bind, which looks a symbol up and casts its address to the type of the field it
// is given. Later calls read the same table or the same failure text, so a failed load is not
// tried again. The two locale getters stand apart from the table: each creates its locale once and
// then returns the same handle.
template <class Fn>
bool bind(void* lib, const char* symbol, Fn& out) {
  void* address = ::dlsym(lib, symbol);
  if (address == nullptr) return false;
  out = reinterpret_cast<Fn>(address);
  return true;
}

}  // namespace

Result<const ArchiveApi*> archive_api() {
  static std::once_flag once;
  static ArchiveApi api;
  static std::string failure;
  // Threads that arrive during the first load wait here, so `api` and `failure` are complete
  // before anyone reads them without a lock.
  std::call_once(once, [] {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols out of global lookup.
    void* lib = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      // Reading dlerror also clears it, so the pointer is kept and tested, not fetched twice.
      const char* why = ::dlerror();
      failure = fmt::format("cannot load libarchive: {}", why != nullptr ? why : "unknown error");
      return;
    }
    // The chain stops at the first missing symbol and leaves the later fields null; `failure` then
    // keeps the partial table from being returned.
    const bool ok =
        bind(lib, "archive_read_new", api.read_new) &&
        bind(lib, "archive_read_support_format_zip_seekable", api.support_zip) &&
        bind(lib, "archive_read_open_fd", api.open_fd) &&
        bind(lib, "archive_read_open_memory", api.open_memory) &&
        bind(lib, "archive_read_next_header", api.next_header) &&
        bind(lib, "archive_read_data", api.read_data) &&
        bind(lib, "archive_read_free", api.read_free) &&
        bind(lib, "archive_write_new", api.write_new) &&
        bind(lib, "archive_write_set_format_zip", api.write_format_zip) &&
        bind(lib, "archive_write_zip_set_compression_deflate", api.write_zip_deflate) &&
        bind(lib, "archive_write_set_bytes_in_last_block", api.write_last_block) &&
        bind(lib, "archive_write_open_fd", api.write_open_fd) &&
        bind(lib, "archive_write_header", api.write_header) &&
        bind(lib, "archive_write_data", api.write_data) &&
        bind(lib, "archive_write_finish_entry", api.write_finish_entry) &&
        bind(lib, "archive_write_close", api.write_close) &&
        bind(lib, "archive_write_free", api.write_free) &&
        bind(lib, "archive_error_string", api.error_string) &&
        bind(lib, "archive_entry_new", api.entry_new) &&
        bind(lib, "archive_entry_free", api.entry_free) &&
        bind(lib, "archive_entry_clear", api.entry_clear) &&
        bind(lib, "archive_entry_pathname", api.pathname) &&
        bind(lib, "archive_entry_set_pathname_utf8", api.set_pathname_utf8) &&
        bind(lib, "archive_entry_filetype", api.filetype) &&
        bind(lib, "archive_entry_set_filetype", api.set_filetype) &&
        bind(lib, "archive_entry_set_perm", api.set_perm) &&
        bind(lib, "archive_entry_mtime", api.mtime) &&
        bind(lib, "archive_entry_set_mtime", api.set_mtime) &&
        bind(lib, "archive_entry_size", api.size) &&
        bind(lib, "archive_entry_size_is_set", api.size_is_set) &&
        bind(lib, "archive_entry_set_size", api.set_size) &&
        bind(lib, "archive_entry_unset_size", api.unset_size);
    if (!ok) failure = "libarchive lacks a needed function";
  });
  if (!failure.empty()) return fail(failure);
  return &api;
}

locale_t c_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

locale_t utf8_locale() {
  // A 0 here makes the reader skip its second directory pass, and the flagged non-ASCII names stay
  // empty.
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace orv::zip
