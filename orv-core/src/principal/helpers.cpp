// Brand-mode switch, file touch and error re-wrap.
#include "principal/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/env.h"
#include "util/text.h"

namespace orv::brand {

bool is_brand_stack() {
  const auto stack = env::get("ORV_STACK");
  return stack && util::trim(*stack) == "brand";
}

}  // namespace orv::brand

namespace orv::fs_util {

void touch(const std::filesystem::path& path) {
  // Opened for writing, never created: only a file we could have rewritten
  // gets its time moved. O_NONBLOCK keeps a FIFO without reader from hanging.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

}  // namespace orv::fs_util

namespace orv::cli {

Error rewrap_message(Error error) { return Error(error.message()); }

}  // namespace orv::cli
