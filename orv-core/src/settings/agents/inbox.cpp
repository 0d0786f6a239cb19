// Appending prompts to the agent's inbox.
#include "agents/inbox.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "project/state_folder.h"
#include "util/atomic_write.h"
#include "util/json_instances.h"
#include "util/private_dir.h"

namespace orv::agent {
namespace {
namespace fs = std::filesystem;

constexpr off_t kInboxMaxBytes = 102400;  // larger: emptied before the next append

// RFC 3339 in UTC with "+00:00", the fraction in 3, 6 or 9 digits as needed.
std::string utc_now_text() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const auto secs = floor<seconds>(now);
  const auto nanos = (now - secs).count();
  std::string fraction;
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}{}+00:00", secs, fraction);
}

}  // namespace

void append_inbox(const fs::path& root, std::string_view prompt) {
  (void)project::create_state_folder(root);
  const fs::path dir = root / ".orv" / "agent";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path path = dir / "inbox.jsonl";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kInboxMaxBytes)
    (void)util::write_file_atomically(path, "");

  // Built by hand: the keys stay in this order.
  std::string line = "{\"ts\":";
  line += nlohmann::json(utc_now_text()).dump();
  line += ",\"prompt\":";
  line += nlohmann::json(std::string(prompt))
              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += "}\n";

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace orv::agent
