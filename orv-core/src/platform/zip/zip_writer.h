// The one ZIP writer of the program: libarchive's ZIP writer (opened at run
// time with the reader, see libarchive_api.h) over a file descriptor the
// caller owns. Every entry is a regular file, deflated at the default level,
// never encrypted, written in the order the calls come; its DOS date and
// time fields carry the calendar reading the caller gives, whatever the
// process's time zone. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::zip {

// The calendar reading an entry's DOS date and time fields hold. DOS keeps
// seconds in 2-second steps (an odd second is stored one lower) and years
// 1980 to 2107.
struct DosTime {
  int year = 1980;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const DosTime&, const DosTime&) = default;
};

// The UTC reading of an instant (Unix seconds).
DosTime utc_reading(std::int64_t unix_seconds);

class Writer {
 public:
  // Starts an archive on `fd`, positioned where the archive should begin;
  // the descriptor stays the caller's (never closed here). `label` names the
  // archive in messages. Fails with "{label}: cannot start zip archive" and
  // libarchive's message (or the loading failure) as cause.
  static Result<Writer> open_fd(int fd, std::string label);

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  // Frees the handle; an archive never finished is left incomplete.
  ~Writer();

  // Starts the entry `name` (UTF-8, "/" between folders) with the modified
  // time `modified`. `size`, when known, is the exact byte count that
  // follows; without it the sizes go after the data. Ends the entry before
  // it, if any. Fails with "{label}: cannot write entry '{name}'".
  Status begin(std::string_view name, const DosTime& modified,
               std::optional<std::uint64_t> size = std::nullopt);
  // Appends to the current entry; same failure text.
  Status write(std::string_view bytes);
  // begin, write and end of one whole entry.
  Status add(std::string_view name, const DosTime& modified, std::string_view bytes);
  // Ends the last entry and writes the central directory; nothing can be
  // added after it. Fails with "{label}: cannot finish zip archive".
  Status finish();

  struct Impl;

 private:
  explicit Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::zip
