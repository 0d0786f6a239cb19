// The one ZIP reader of the program: libarchive's seekable reader (the
// central directory), opened with dlopen on first use so that its closure is
// mapped only by a process that reads a ZIP. Entry names come out as UTF-8
// (names without the UTF-8 flag decoded from IBM code page 437), and entry
// content is read under a byte cap counted while decompressing, so a small
// archive that inflates without end never costs more than its cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::zip {

// Error codes (`Error::code()`) that callers tell apart; kept through
// `Error::context`.
inline constexpr int kOverCap = 0x5a01;         // an entry's content passed the cap
inline constexpr int kTooManyEntries = 0x5a02;  // the directory passed the entry limit

// One entry of the directory, as stored.
struct Entry {
  std::string name;  // UTF-8; empty when the stored name cannot be read
  bool directory = false;
  bool symlink = false;
  std::int64_t modified = 0;  // Unix seconds of the entry's DOS time, as local time
  std::optional<std::uint64_t> declared_size;  // what the directory claims; never trust it
};

// Receives the content of an entry piece by piece; an error stops the read
// and comes back from it unchanged.
using Sink = std::function<Status(std::string_view piece)>;

// An open ZIP archive with its directory read. Move-only. One thread at a
// time: reads share one decompressing reader, which moves forward through
// the entries, so reading them in index order costs one pass.
class Archive {
 public:
  // Opens the file (kept open, so later reads see the same file) and reads
  // its directory. Fails with "cannot open {path}" (the system's error as
  // cause), "{path} is not a readable zip archive" (libarchive's message as
  // cause) or, past `max_entries`, "{path} holds more than {max} entries"
  // (code kTooManyEntries).
  static Result<Archive> open(const std::filesystem::path& path,
                              std::optional<std::size_t> max_entries = std::nullopt);
  // The same over bytes in memory, which must outlive the archive; `label`
  // stands for the path in messages.
  static Result<Archive> open_memory(std::string_view bytes, std::string label,
                                     std::optional<std::size_t> max_entries = std::nullopt);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // The path (or label) as shown in messages.
  const std::string& label() const;
  // The entries in the archive's order; an entry's index is its position.
  const std::vector<Entry>& entries() const;
  // The index of the first entry named exactly `name`.
  std::optional<std::size_t> find(std::string_view name) const;

  // The whole decompressed content of entry `index`. Past `cap` bytes it
  // stops and fails with "{label}: entry '{name}' is over the {cap} byte
  // limit" (code kOverCap); a damaged entry fails with "{label}: cannot
  // read entry '{name}'" and libarchive's message as cause.
  Result<std::string> read(std::size_t index, std::uint64_t cap);
  // The same content handed to `sink` in pieces as it is decompressed, with
  // the same cap and failures; the pieces before a failure have been given.
  Status read_to(std::size_t index, std::uint64_t cap, const Sink& sink);

  struct Impl;

 private:
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True for the failure of a read that passed its cap.
inline bool is_over_cap(const Error& error) { return error.code() == kOverCap; }
// True for the failure of an open that passed its entry limit.
inline bool is_too_many_entries(const Error& error) { return error.code() == kTooManyEntries; }

// The UTF-8 text of bytes in IBM code page 437 (every byte is a character).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace orv::zip
