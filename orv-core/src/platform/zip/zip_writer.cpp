// libarchive's ZIP writer behind a small entry-by-entry API.
//
// libarchive turns an entry's Unix mtime into DOS fields with the local
// time zone, so the writer hands it the instant whose local reading is the
// caller's calendar reading. Names are converted under the thread locale
// "C.UTF-8", where libarchive stores UTF-8 names with the UTF-8 flag.
#include "zip/zip_writer.h"

#include <fmt/format.h>

#include <ctime>

#include "zip/libarchive_api.h"

namespace orv::zip {

DosTime utc_reading(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return DosTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {

// The instant whose local reading is `reading`. A reading that the local
// zone skips (a daylight-saving gap) gives mktime's nearest instant.
std::time_t local_instant(const DosTime& reading) {
  std::tm tm{};
  tm.tm_year = reading.year - 1900;
  tm.tm_mon = reading.month - 1;
  tm.tm_mday = reading.day;
  tm.tm_hour = reading.hour;
  tm.tm_min = reading.minute;
  tm.tm_sec = reading.second;
  tm.tm_isdst = -1;
  return ::mktime(&tm);
}

}  // namespace

struct Writer::Impl {
  const ArchiveApi* api = nullptr;
  archive* a = nullptr;
  archive_entry* entry = nullptr;
  std::string label;
  std::string current;  // the open entry's name
  bool in_entry = false;
  bool finished = false;

  ~Impl() {
    if (entry != nullptr) api->entry_free(entry);
    if (a != nullptr) api->write_free(a);  // closes first; the fd is not ours to close
  }

  std::string why() const {
    const char* e = a != nullptr ? api->error_string(a) : nullptr;
    return e != nullptr && *e != '\0' ? e : "unknown archive error";
  }
  Error entry_error(std::string_view name, const std::string& cause) const {
    return Error(cause).context(fmt::format("{}: cannot write entry '{}'", label, name));
  }

  Status end_entry() {
    if (!in_entry) return {};
    in_entry = false;
    if (api->write_finish_entry(a) != ARCHIVE_OK) return fail(entry_error(current, why()));
    return {};
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::open_fd(int fd, std::string label) {
  auto impl = std::make_unique<Impl>();
  impl->label = std::move(label);
  const auto cannot_start = [&](const std::string& why) {
    return Error(why).context(fmt::format("{}: cannot start zip archive", impl->label));
  };
  auto api = archive_api();
  if (!api) return fail(cannot_start(api.error().message()));
  impl->api = *api;
  impl->a = impl->api->write_new();
  impl->entry = impl->api->entry_new();
  if (impl->a == nullptr || impl->entry == nullptr) return fail(cannot_start("out of memory"));
  const ArchiveApi& la = *impl->api;
  // Deflate at zlib's default level (no level option given); no padding
  // after the central directory.
  if (la.write_format_zip(impl->a) != ARCHIVE_OK ||
      la.write_zip_deflate(impl->a) != ARCHIVE_OK ||
      la.write_last_block(impl->a, 1) != ARCHIVE_OK || la.write_open_fd(impl->a, fd) != ARCHIVE_OK) {
    return fail(cannot_start(impl->why()));
  }
  return Writer(std::move(impl));
}

Status Writer::begin(std::string_view name, const DosTime& modified,
                     std::optional<std::uint64_t> size) {
  Impl& w = *impl_;
  if (w.finished) return fail(w.entry_error(name, "the archive is finished"));
  if (auto ended = w.end_entry(); !ended) return ended;
  const ArchiveApi& la = *w.api;
  w.current.assign(name);
  la.entry_clear(w.entry);
  la.set_pathname_utf8(w.entry, w.current.c_str());
  la.set_filetype(w.entry, AE_IFREG);
  la.set_perm(w.entry, 0644);
  la.set_mtime(w.entry, local_instant(modified), 0);
  if (size) {
    la.set_size(w.entry, static_cast<la_int64_t>(*size));
  } else {
    la.unset_size(w.entry);
  }
  LocaleScope scope(utf8_locale());
  const int rc = la.write_header(w.a, w.entry);
  if (rc != ARCHIVE_OK) return fail(w.entry_error(name, w.why()));
  w.in_entry = true;
  return {};
}

Status Writer::write(std::string_view bytes) {
  Impl& w = *impl_;
  if (!w.in_entry) return fail(w.entry_error(w.current, "no entry is open"));
  while (!bytes.empty()) {
    const la_ssize_t n = w.api->write_data(w.a, bytes.data(), bytes.size());
    if (n <= 0) return fail(w.entry_error(w.current, w.why()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status Writer::add(std::string_view name, const DosTime& modified, std::string_view bytes) {
  if (auto begun = begin(name, modified, bytes.size()); !begun) return begun;
  if (auto written = write(bytes); !written) return written;
  return impl_->end_entry();
}

Status Writer::finish() {
  Impl& w = *impl_;
  if (w.finished) return {};
  if (auto ended = w.end_entry(); !ended) return ended;
  w.finished = true;
  if (w.api->write_close(w.a) != ARCHIVE_OK) {
    return fail(Error(w.why()).context(fmt::format("{}: cannot finish zip archive", w.label)));
  }
  return {};
}

}  // namespace orv::zip
