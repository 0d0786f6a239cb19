// libarchive's seekable ZIP reader behind a small value API.
//
// libarchive converts entry names to the charset of the calling thread's
// locale, and a name it cannot convert is lost. So the directory is read
// with the thread's locale set to "C", where a name without the UTF-8 flag
// comes through as its stored bytes (decoded here from code page 437) and a
// non-ASCII name with the flag cannot be converted; only when such names
// occur is the directory read a second time under "C.UTF-8", which gives
// those names as UTF-8. Reading content converts nothing.
#include "zip/zip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "util/fd.h"
#include "util/text.h"
#include "zip/libarchive_api.h"

namespace orv::zip {
namespace {

// ---- Code page 437 ----------------------------------------------------------------

constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The code point of every byte: ASCII as itself, the upper half by the table.
constexpr std::array<char16_t, 256> kCp437 = [] {
  std::array<char16_t, 256> table{};
  for (std::size_t b = 0; b < 128; ++b) table[b] = static_cast<char16_t>(b);
  for (std::size_t b = 0; b < 128; ++b) table[128 + b] = kCp437High[b];
  return table;
}();

constexpr std::size_t kReadBuffer = 64 * 1024;

// One libarchive read handle over the archive, before its first entry.
class Handle {
 public:
  Handle(const ArchiveApi& api, int fd, std::string_view bytes) : api_(api), a_(api.read_new()) {
    if (a_ == nullptr) return;
    api_.support_zip(a_);
    int rc = ARCHIVE_FATAL;
    if (fd >= 0) {
      // The reader starts where the descriptor stands.
      if (::lseek(fd, 0, SEEK_SET) == 0) rc = api_.open_fd(a_, fd, kReadBuffer);
    } else {
      rc = api_.open_memory(a_, bytes.data(), bytes.size());
    }
    opened_ = rc == ARCHIVE_OK;
  }
  ~Handle() {
    if (a_ != nullptr) api_.read_free(a_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool opened() const { return opened_; }
  std::string why() const {
    const char* e = a_ != nullptr ? api_.error_string(a_) : nullptr;
    return e != nullptr && *e != '\0' ? e : "unknown archive error";
  }
  // The next entry's header: true with `entry` set, false at the end;
  // libarchive's message on failure. A warning (a name that could not be
  // converted) still gives the entry.
  Result<bool> next(archive_entry*& entry) {
    const int rc = api_.next_header(a_, &entry);
    if (rc == ARCHIVE_EOF) return false;
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return true;
    return fail(why());
  }
  la_ssize_t data(void* buffer, std::size_t size) { return api_.read_data(a_, buffer, size); }
  const ArchiveApi& api() const { return api_; }

 private:
  const ArchiveApi& api_;
  archive* a_;
  bool opened_ = false;
};

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) util::append_utf8(kCp437[static_cast<unsigned char>(c)], out);
  return out;
}

// ---- Archive ------------------------------------------------------------------------

struct Archive::Impl {
  const ArchiveApi* api = nullptr;
  std::string label;
  std::optional<util::Fd> fd;  // the file, for archives opened by path
  std::string_view bytes;      // the bytes, for archives in memory
  std::vector<Entry> entries;

  // The content reader, moved forward entry by entry: `next` is the index
  // its next header read gives, `ready` the entry whose header was read
  // and whose content is untouched.
  std::unique_ptr<Handle> reader;
  std::size_t next = 0;
  std::optional<std::size_t> ready;

  std::unique_ptr<Handle> handle() const {
    return std::make_unique<Handle>(*api, fd ? fd->get() : -1, bytes);
  }

  Error unreadable(const std::string& why) const {
    return Error(why).context(fmt::format("{} is not a readable zip archive", label));
  }

  // The directory under the thread locale "C"; the names libarchive could
  // not convert (flagged UTF-8) are filled in by `read_utf8_names`.
  Status read_directory(std::optional<std::size_t> max_entries) {
    LocaleScope scope(c_locale());
    auto h = handle();
    if (!h->opened()) return fail(unreadable(h->why()));
    bool unnamed = false;
    for (;;) {
      archive_entry* e = nullptr;
      auto more = h->next(e);
      if (!more) return fail(unreadable(more.error().message()));
      if (!*more) break;
      if (max_entries && entries.size() == *max_entries) {
        return fail(Error(fmt::format("{} holds more than {} entries", label, *max_entries),
                          kTooManyEntries));
      }
      Entry entry;
      const char* raw = api->pathname(e);
      if (raw != nullptr) {
        entry.name = cp437_to_utf8(raw);
      } else {
        unnamed = true;
      }
      const auto type = api->filetype(e);
      entry.directory = type == AE_IFDIR;
      entry.symlink = type == AE_IFLNK;
      entry.modified = static_cast<std::int64_t>(api->mtime(e));
      if (api->size_is_set(e) != 0 && api->size(e) >= 0) {
        entry.declared_size = static_cast<std::uint64_t>(api->size(e));
      }
      entries.push_back(std::move(entry));
    }
    if (unnamed) return read_utf8_names();
    return {};
  }

  // Fills the names left empty from a second read under "C.UTF-8", where
  // flagged names convert; a name that fails there too stays empty.
  Status read_utf8_names() {
    const locale_t utf8 = utf8_locale();
    if (utf8 == static_cast<locale_t>(0)) return {};
    LocaleScope scope(utf8);
    auto h = handle();
    if (!h->opened()) return fail(unreadable(h->why()));
    for (auto& entry : entries) {
      archive_entry* e = nullptr;
      auto more = h->next(e);
      if (!more) return fail(unreadable(more.error().message()));
      if (!*more) return fail(unreadable("the directory changed while it was read"));
      if (!entry.name.empty()) continue;
      if (const char* name = api->pathname(e); name != nullptr && util::is_valid_utf8(name))
        entry.name = name;
    }
    return {};
  }

  // Positions the content reader on entry `index`, its content untouched.
  Status seek(std::size_t index) {
    if (ready == index) return {};
    if (!reader || index < next) {
      LocaleScope scope(c_locale());
      reader = handle();
      next = 0;
      ready.reset();
      if (!reader->opened()) {
        const std::string why = reader->why();
        reader.reset();
        return fail(unreadable(why));
      }
    }
    LocaleScope scope(c_locale());
    while (next <= index) {
      archive_entry* e = nullptr;
      auto more = reader->next(e);
      if (!more || !*more) {
        const std::string why =
            more ? std::string("the archive ended early") : more.error().message();
        reader.reset();
        ready.reset();
        return fail(Error(why));
      }
      ++next;
    }
    ready = index;
    return {};
  }

  Status read_to(std::size_t index, std::uint64_t cap, const Sink& sink) {
    if (index >= entries.size()) return fail(fmt::format("{}: no entry {}", label, index));
    const std::string& name = entries[index].name;
    const auto cannot_read = [&](const std::string& why) {
      return Error(why).context(fmt::format("{}: cannot read entry '{}'", label, name));
    };
    if (auto at = seek(index); !at) return fail(cannot_read(at.error().message()));
    ready.reset();  // whatever happens below, the content is being consumed
    std::array<char, kReadBuffer> buffer;
    std::uint64_t total = 0;
    for (;;) {
      const la_ssize_t n = reader->data(buffer.data(), buffer.size());
      if (n == 0) return {};
      if (n < 0) {
        const std::string why = reader->why();
        reader.reset();  // a failed stream cannot be trusted to move on
        return fail(cannot_read(why));
      }
      const auto got = static_cast<std::uint64_t>(n);
      if (got > cap - total) {
        return fail(Error(fmt::format("{}: entry '{}' is over the {} byte limit", label, name, cap),
                          kOverCap));
      }
      total += got;
      if (auto given = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !given) {
        return given;
      }
    }
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const std::filesystem::path& path,
                              std::optional<std::size_t> max_entries) {
  auto impl = std::make_unique<Impl>();
  impl->label = util::path_text(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error(std::strerror(errno)).context(fmt::format("cannot open {}", impl->label)));
  }
  impl->fd.emplace(fd);
  auto api = archive_api();
  if (!api) return fail(impl->unreadable(api.error().message()));
  impl->api = *api;
  if (auto read = impl->read_directory(max_entries); !read) return fail(read.error());
  return Archive(std::move(impl));
}

Result<Archive> Archive::open_memory(std::string_view bytes, std::string label,
                                     std::optional<std::size_t> max_entries) {
  auto impl = std::make_unique<Impl>();
  impl->label = std::move(label);
  impl->bytes = bytes;
  auto api = archive_api();
  if (!api) return fail(impl->unreadable(api.error().message()));
  impl->api = *api;
  if (auto read = impl->read_directory(max_entries); !read) return fail(read.error());
  return Archive(std::move(impl));
}

const std::string& Archive::label() const { return impl_->label; }

const std::vector<Entry>& Archive::entries() const { return impl_->entries; }

std::optional<std::size_t> Archive::find(std::string_view name) const {
  const auto& all = impl_->entries;
  const auto at =
      std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.name == name; });
  if (at == all.end()) return std::nullopt;
  return static_cast<std::size_t>(at - all.begin());
}

Result<std::string> Archive::read(std::size_t index, std::uint64_t cap) {
  std::string out;
  if (index < impl_->entries.size()) {
    const auto& declared = impl_->entries[index].declared_size;
    constexpr std::uint64_t kMostReserved = 16u << 20;
    if (declared) out.reserve(static_cast<std::size_t>(std::min({*declared, cap, kMostReserved})));
  }
  auto done = impl_->read_to(index, cap, [&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  if (!done) return fail(done.error());
  return out;
}

Status Archive::read_to(std::size_t index, std::uint64_t cap, const Sink& sink) {
  return impl_->read_to(index, cap, sink);
}

}  // namespace orv::zip
