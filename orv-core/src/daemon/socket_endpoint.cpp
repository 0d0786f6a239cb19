// The short-path fallback of long socket paths; see socket_endpoint.h.
#include "daemon/socket_endpoint.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A folder that only this user may use: a real folder (not a link), owned
// by us, with no access for group or others.
Status check_private(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(
        Error(fmt::format("{}: {}", util::path_text(dir), std::system_category().message(errno))));
  }
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", util::path_text(dir)));
  if (st.st_uid != ::geteuid())
    return fail(fmt::format("{} belongs to another user", util::path_text(dir)));
  if ((st.st_mode & 077) != 0)
    return fail(fmt::format("{} is open to other users", util::path_text(dir)));
  return {};
}

std::filesystem::path private_temp_folder() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // A long TMPDIR would defeat the purpose.
  if (ec || tmp.native().size() > 60) tmp = "/tmp";
  return tmp / fmt::format("orv-{}", ::geteuid());
}

}  // namespace

Result<std::filesystem::path> socket_endpoint(const std::filesystem::path& socket_path,
                                              bool create) {
  if (socket_path.native().size() <= kMaxSocketPathBytes) return socket_path;

  // The same project must give the same name however its path was spelled.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(socket_path.parent_path(), ec);
  if (ec) folder = socket_path.parent_path();
  std::string stem = socket_path.stem().native();
  if (stem.empty()) stem = "daemon";
  std::string name =
      fmt::format("orv-{:016x}-{}.sock", fnv1a64((folder / socket_path.filename()).native()), stem);

  if (auto xdg = env::get("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) {
    std::filesystem::path dir(*xdg);
    std::filesystem::path candidate = dir / name;
    if (dir.is_absolute() && candidate.native().size() <= kMaxSocketPathBytes &&
        check_private(dir)) {
      return candidate;
    }
  }

  std::filesystem::path dir = private_temp_folder();
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Error(fmt::format("creating {}: {}", util::path_text(dir),
                                  std::system_category().message(errno))));
  }
  if (create || ::access(dir.c_str(), F_OK) == 0) {
    if (auto ok = check_private(dir); !ok) return fail(ok.error());
  }
  return dir / name;
}

}  // namespace orv::daemon
