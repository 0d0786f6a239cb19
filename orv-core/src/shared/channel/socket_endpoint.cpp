// The short-path fallback of long socket paths; see socket_endpoint.h.
#include "channel/socket_endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace orv::channel {
namespace {

using Endpoint = std::expected<std::filesystem::path, std::string>;

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string system_message(int code) { return std::system_category().message(code); }

// A folder that only this user may use: a real folder (not a link), owned
// by us, with no access for group or others. The reason when it is not.
std::string private_problem(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return dir.string() + ": " + system_message(errno);
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  if (st.st_uid != ::geteuid()) return dir.string() + " belongs to another user";
  if ((st.st_mode & 077) != 0) return dir.string() + " is open to other users";
  return {};
}

std::filesystem::path private_temp_folder() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // A long TMPDIR would defeat the purpose.
  if (ec || tmp.native().size() > 60) tmp = "/tmp";
  return tmp / ("orv-" + std::to_string(::geteuid()));
}

}  // namespace

Endpoint socket_endpoint(const std::filesystem::path& socket_path, bool create) {
  if (socket_path.native().size() <= kMaxSocketPathBytes) return socket_path;

  // The same project must give the same name however its path was spelled.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(socket_path.parent_path(), ec);
  if (ec) folder = socket_path.parent_path();
  std::string stem = socket_path.stem().native();
  if (stem.empty()) stem = "daemon";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(fnv1a64((folder / socket_path.filename()).native())));
  const std::string name = std::string("orv-") + hash + "-" + stem + ".sock";

  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::filesystem::path dir(xdg);
    std::filesystem::path candidate = dir / name;
    if (dir.is_absolute() && candidate.native().size() <= kMaxSocketPathBytes &&
        private_problem(dir).empty()) {
      return candidate;
    }
  }

  std::filesystem::path dir = private_temp_folder();
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("creating " + dir.string() + ": " + system_message(errno));
  if (create || ::access(dir.c_str(), F_OK) == 0) {
    if (std::string problem = private_problem(dir); !problem.empty())
      return std::unexpected(std::move(problem));
  }
  return dir / name;
}

}  // namespace orv::channel
