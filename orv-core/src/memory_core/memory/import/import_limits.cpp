// The import size limits and their messages.
#include "memory/import/import_limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "util/env.h"
#include "util/fd.h"
#include "util/text.h"

namespace orv::memory::import {
namespace {

// Turns three environment variables into limits, words the messages for exceeding them, and reads
// a file under a byte cap. The variables are looked up again on each call, and a value that does
// not parse falls back to the default without a report. The capped read keeps two outcomes apart:
// an empty optional means too large, an error means the system refused.
std::uint64_t limit(std::string_view name, std::uint64_t fallback) {
  const auto text = env::get(name);
  if (!text) return fallback;
  return util::parse_u64(*text).value_or(fallback);
}

}  // namespace

ImportLimits import_limits_from_env() {
  return {
      .max_file_bytes = limit("ORV_IMPORT_MAX_FILE_BYTES", kDefaultMaxFileBytes),
      .max_total_bytes = limit("ORV_IMPORT_MAX_TOTAL_BYTES", kDefaultMaxTotalBytes),
      .max_entries = limit("ORV_IMPORT_MAX_ENTRIES", kDefaultMaxEntries),
  };
}

std::string oversized_skip_warning(std::string_view name, std::uint64_t max) {
  return fmt::format("{}:0 — over the {} byte import limit, skipped (raise ORV_IMPORT_MAX_FILE_BYTES)", name,
                     max);
}

Error oversized_file_error(std::string_view name, std::uint64_t max) {
  return Error(fmt::format("{} is over the {} byte import limit (raise ORV_IMPORT_MAX_FILE_BYTES)", name, max));
}

Error total_bytes_error(std::string_view path, std::uint64_t max) {
  return Error(fmt::format("{}: more than {} bytes unpacked (raise ORV_IMPORT_MAX_TOTAL_BYTES)", path, max));
}

Error entry_count_error(std::string_view path, std::uint64_t max) {
  return Error(fmt::format("{} holds more than {} entries (raise ORV_IMPORT_MAX_ENTRIES)", path, max));
}

Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path, std::uint64_t max) {
  util::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(std::strerror(errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so trying again loses nothing.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return std::optional<std::string>(std::move(out));
    // Checking before the append keeps out.size() at or below max, so the subtraction cannot wrap,
    // and no sum can overflow when max is the largest 64-bit value. With 200000 bytes and max
    // 199999, three full reads leave room for 3391 bytes, and the remaining 3392 are refused.
    if (static_cast<std::uint64_t>(n) > max - out.size()) return std::optional<std::string>();
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace orv::memory::import
