// Moving old daily logs into archive/<year>/<month>/, never over a file.
#include "memory_flush/archive.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "memory_flush/daily_log.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {
namespace fs = std::filesystem;

// The parts stay text so that the folder names keep their leading zeros. Fixed width also makes
// comparing `text` as a string the same as comparing dates.
struct LogDate {
  std::string year;   // "YYYY"
  std::string month;  // "MM"
  std::string text;   // "YYYY-MM-DD"
};

bool digits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The date of a daily log's name: "YYYY-MM-DD.md", a real calendar date.
std::optional<LogDate> log_date(std::string_view name) {
  // Ten characters of date and three of ".md"; this length makes the fixed positions below valid.
  if (name.size() != 13 || !name.ends_with(".md")) return std::nullopt;
  const std::string_view date = name.substr(0, 10);
  // Only digits may reach std::stoul, which throws when it finds no number and would accept a sign
  // or leading blanks.
  if (date[4] != '-' || date[7] != '-' || !digits(date.substr(0, 4)) ||
      !digits(date.substr(5, 2)) || !digits(date.substr(8, 2)))
    return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t len) {
    return static_cast<unsigned>(std::stoul(std::string(date.substr(at, len))));
  };
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(number(0, 4))),
                                        std::chrono::month(number(5, 2)),
                                        std::chrono::day(number(8, 2))};
  // Rejects well-formed names that are no date, such as 2020-02-30 or 2020-13-01.
  if (!ymd.ok()) return std::nullopt;
  return LogDate{std::string(date.substr(0, 4)), std::string(date.substr(5, 2)), std::string(date)};
}

// An occupied target is an outcome and not an error, so the caller can report it and go on with
// the next log.
enum class Move { kMoved, kTargetExists };

// Renames `from` to `to` only when nothing is at `to`.
Result<Move> move_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks the target and renames in one step, failing with EEXIST if something is
  // there.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Move::kMoved;
  // Saved at once, because later calls may change errno.
  int err = errno;
  if (err == EEXIST) return Move::kTargetExists;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the no-replace rename: check, then rename.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the target also counts as
    // existing.
    if (fs::exists(fs::symlink_status(to, ec))) return Move::kTargetExists;
    if (::rename(from.c_str(), to.c_str()) == 0) return Move::kMoved;
    err = errno;
  }
  return fail(
      Error(std::strerror(err))
          .context(fmt::format("rename {} to {}", util::path_text(from), util::path_text(to))));
}

}  // namespace

Result<std::size_t> archive_daily_logs() {
  const fs::path dir = memory_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  // Taken once, so the whole pass measures against the same day.
  const std::string cutoff = user_time::date_days_ago(30);

  fs::directory_iterator it(dir, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("read {}", util::path_text(dir))));
  std::size_t moved = 0;
  // A failed increment turns the iterator into the end iterator and sets `ec`; the loop then stops
  // and the check after it reports the error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path from = it->path();
    const std::string name = from.filename().string();
    const auto date = log_date(name);
    // Strictly earlier: a log dated exactly 30 days ago stays. The archive folder itself is passed
    // over here, since its name is no log date.
    if (!date || !(date->text < cutoff)) continue;
    const fs::path target_dir = dir / "archive" / date->year / date->month;
    fs::create_directories(target_dir, ec);
    if (ec)
      return fail(
          Error(ec.message()).context(fmt::format("create {}", util::path_text(target_dir))));
    const fs::path to = target_dir / name;
    auto outcome = move_no_replace(from, to);
    if (!outcome) return fail(outcome.error());
    // Not counted as moved; the log stays in place and is met again on the next pass.
    if (*outcome == Move::kTargetExists) {
      const std::string line =
          fmt::format("[archive] kept {}: {} already exists\n", name, util::path_text(to));
      std::fwrite(line.data(), 1, line.size(), stderr);
      continue;
    }
    ++moved;
    if (env::is_set("DEBUG")) {
      const std::string line = fmt::format("[archive] moved {} → {}\n", name, util::path_text(to));
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  if (ec) return fail(Error(ec.message()).context(fmt::format("read {}", util::path_text(dir))));
  // Reached only when no step failed, so an error return prints no summary even if some logs had
  // already moved.
  if (moved > 0) {
    const std::string line = fmt::format(
        "Moved {} daily memory file(s) to archive/ (>30 days old); chunks remain searchable\n",
        moved);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return moved;
}

}  // namespace orv::memory_flush
