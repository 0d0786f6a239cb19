// Invocation lines of the project's system log.
#include "system_log/system_log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "cli/paths.h"
#include "util/text.h"

namespace orv::system_log {

// Writes one line per run of the program to `.orv/system.log` under a root folder.
// append_invocation_log opens the log first and returns that error if it cannot; otherwise it
// gathers the UTC time, the process id, the executable's name and the arguments, has them
// formatted as one line and writes it.
std::string timestamp() {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 would give a negative count, so it is held at 1970-01-01 00:00:00Z.
  if (secs < 0) secs = 0;
  sys_seconds tp{seconds{secs}};
  // Rounding down to whole days leaves the time of day as the remainder: 90061 seconds is day 1
  // plus 3661 seconds, printed as 1970-01-02 01:01:01Z.
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string invocation_line(std::string_view time, long pid, std::string_view exe_name,
                            std::span<const std::string> args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Arguments are joined by single spaces without quoting, so one holding a space reads like
    // two.
    if (i) joined += ' ';
    joined += args[i];
  }
  return fmt::format("--- [{} pid={}] {} {} (stderr NOT redirected on windows yet) ---\n", time, pid, exe_name,
                     joined);
}

}  // namespace orv::system_log

namespace orv::cli {

Result<LogFile> open_system_log(const std::filesystem::path& root) {
  std::error_code ec;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(root / ".orv", ec);
  if (ec) return fail(Error(ec.message()));
  auto path = root / ".orv" / "system.log";
  // "a" puts every write at the end, keeping the lines of earlier runs; "e" closes the descriptor
  // on exec, so child programs do not inherit it.
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (!f) return fail(Error(std::strerror(errno)));
  return LogFile(f);
}

Status append_invocation_log(const std::filesystem::path& root, std::span<const std::string> args) {
  auto log = open_system_log(root);
  if (!log) return fail(log.error());
  std::filesystem::path exe = resolve_self_executable();
  // The relative path "./orv-core" is logged as "unknown"; any other path gives its last
  // component.
  std::string name = exe == std::filesystem::path("./orv-core") && !exe.is_absolute()
                         ? std::string("unknown")
                         : util::path_text(exe.filename());
  std::string line =
      system_log::invocation_line(system_log::timestamp(), static_cast<long>(::getpid()), name, args);
  std::fwrite(line.data(), 1, line.size(), log->get());
  return {};
}

}  // namespace orv::cli
