// The project's plain-text log, `.orv/system.log`: one invocation line per
// command run, and the standard error of processes started in the
// background. Many processes append to it at once, each through its own
// handle; nothing is locked. The daemon alone keeps it small by rotating it
// in place, so the appenders' handles stay valid.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::system_log {

// Current UTC time to the second: "2026-03-05 07:08:09Z".
std::string timestamp();

// `text` with what could break or forge a log line written as escapes, so
// that the text stays on one line and reads back unambiguously: "\\" for a
// backslash, "\n", "\r" and "\t", and "\xHH" (lower-case hex) for each byte
// of any other C0 control and DEL, of a C1 control (U+0080 to U+009F, so
// "\xc2\x9b"), of U+2028 and U+2029, and for each byte that is not part of
// valid UTF-8. Everything else, other UTF-8 included, is kept as it is.
std::string escape_for_log(std::string_view text);

// "--- [<time> pid=<pid>] <exe name> <args…> (stderr NOT redirected on windows yet) ---"
// `exe_name` is the executable's file name ("unknown" when its path is not
// known). The name and each argument pass through escape_for_log; arguments
// are joined by single spaces without quoting.
std::string invocation_line(std::string_view time, long pid, std::string_view exe_name,
                            std::span<const std::string> args);

// The size limit in bytes for an `ORV_LOG_MAX_MB` text: an unsigned decimal
// count of MiB with an optional leading "+" and no white space; nothing or
// anything else gives 5 MiB.
std::uint64_t log_limit_bytes(std::optional<std::string_view> text);

// When `<root>/.orv/system.log` is larger than the limit (`ORV_LOG_MAX_MB`,
// read now), rewrites it in place as a rotation header line followed by at
// most a fifth of the limit from its end, starting after the first line feed
// of that tail. Reports the outcome on standard error; a missing or unreadable
// log is left alone silently. Run by one caller at a time.
void rotate(const std::filesystem::path& root);

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

// Creates `.orv/` as needed and opens `.orv/system.log` for appending.
Result<LogFile> open_system_log(const std::filesystem::path& root);

}  // namespace orv::system_log
