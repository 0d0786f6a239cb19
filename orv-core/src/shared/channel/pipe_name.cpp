// Named-pipe naming and the socket liveness probe; see pipe_name.h.
#include "channel/pipe_name.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>


#include "channel/utf8.h"

namespace orv::channel {
namespace {

bool is_sep_byte(char c) { return c == '/' || c == '\\'; }

// The parts of a Windows path that come before its body of components: a
// prefix (C:, \\server\share, \\.\device, \\?\...), a root separator, or a
// leading "." of a relative path.
struct WinPath {
  std::string_view text;
  std::size_t prefix_len = 0;
  bool has_prefix = false;
  bool disk_prefix = false;
  bool verbatim = false;  // \\?\ paths: only "\" separates, "." is a component
  bool physical_root = false;
  bool leading_cur_dir = false;

  bool sep(char c) const { return verbatim ? c == '\\' : is_sep_byte(c); }
  std::size_t body_start() const {
    return prefix_len + (physical_root ? 1 : 0) + (leading_cur_dir ? 1 : 0);
  }
};

// Splits at the first separator: (component, rest after the separator).
std::pair<std::string_view, std::string_view> next_component(std::string_view s, bool verbatim) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (verbatim ? s[i] == '\\' : is_sep_byte(s[i])) return {s.substr(0, i), s.substr(i + 1)};
  }
  return {s, {}};
}

bool is_drive(std::string_view s) {
  auto letter = static_cast<unsigned char>(s.size() >= 2 ? s[0] : 0);
  return s.size() >= 2 && ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
         s[1] == ':';
}

void parse_prefix(WinPath& p) {
  std::string_view s = p.text;
  // Forward slashes count as backslashes while the prefix is recognised,
  // except that a verbatim prefix must be spelled with backslashes.
  auto starts = [&](std::size_t at, std::string_view pat) {
    if (s.size() < at + pat.size()) return false;
    for (std::size_t i = 0; i < pat.size(); ++i) {
      char c = s[at + i];
      if (at + i < 8 && c == '/') c = '\\';
      if (c != pat[i]) return false;
    }
    return true;
  };
  if (starts(0, "\\\\")) {
    if (starts(2, "?\\") && s.substr(0, 4).find('/') == std::string_view::npos) {
      p.has_prefix = p.verbatim = true;
      if (starts(4, "UNC\\")) {
        auto [server, rest] = next_component(s.substr(8), true);
        auto [share, _] = next_component(rest, true);
        p.prefix_len = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
      } else {
        std::string_view after = s.substr(4);
        if (is_drive(after) && (after.size() == 2 || after[2] == '\\')) {
          p.prefix_len = 6;
        } else {
          p.prefix_len = 4 + next_component(after, true).first.size();
        }
      }
    } else if (starts(2, ".\\")) {
      p.has_prefix = true;
      p.prefix_len = 4 + next_component(s.substr(4), false).first.size();
    } else {
      auto [server, rest] = next_component(s.substr(2), false);
      auto [share, _] = next_component(rest, false);
      if (!server.empty() && !share.empty()) {
        p.has_prefix = true;
        p.prefix_len = 2 + server.size() + 1 + share.size();
      }
    }
  } else if (is_drive(s)) {
    p.has_prefix = p.disk_prefix = true;
    p.prefix_len = 2;
  }
}

WinPath parse(std::string_view text) {
  WinPath p;
  p.text = text;
  parse_prefix(p);
  std::string_view after = text.substr(p.prefix_len);
  p.physical_root = !after.empty() && is_sep_byte(after[0]);
  // Every prefix but a bare drive implies a root.
  bool has_root = p.physical_root || (p.has_prefix && !p.disk_prefix);
  p.leading_cur_dir = !has_root && !after.empty() && after[0] == '.' &&
                      (after.size() == 1 || p.sep(after[1]));
  return p;
}

enum class Kind { skip, cur_dir, parent_dir, normal };

Kind classify(const WinPath& p, std::string_view comp) {
  if (comp.empty()) return Kind::skip;
  if (comp == ".") return p.verbatim ? Kind::cur_dir : Kind::skip;
  if (comp == "..") return Kind::parent_dir;
  return Kind::normal;
}

// The body component ending at `end`: (its length plus the separator before
// it, the component).
std::pair<std::size_t, std::string_view> component_before(const WinPath& p, std::size_t end) {
  const std::size_t start = p.body_start();
  for (std::size_t i = end; i > start; --i) {
    if (p.sep(p.text[i - 1])) return {end - (i - 1), p.text.substr(i, end - i)};
  }
  return {end - start, p.text.substr(start, end - start)};
}

struct Split {
  std::optional<std::string_view> file_name;
  std::string_view folder;
};

Split split_final(std::string_view text) {
  WinPath p = parse(text);
  const std::size_t start = p.body_start();
  std::size_t end = text.size();
  while (end > start) {
    auto [size, comp] = component_before(p, end);
    Kind kind = classify(p, comp);
    if (kind == Kind::skip) {
      end -= size;
      continue;
    }
    Split out;
    if (kind == Kind::normal) out.file_name = comp;
    // The folder leaves out separators and "." components before the name.
    std::size_t folder_end = end - size;
    while (folder_end > start) {
      auto [sz, c] = component_before(p, folder_end);
      if (classify(p, c) != Kind::skip) break;
      folder_end -= sz;
    }
    out.folder = text.substr(0, folder_end);
    return out;
  }
  // Nothing but a prefix, a root or a leading ".": no name and no parent.
  return {};
}

std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string stem_of(std::optional<std::string_view> file_name) {
  if (!file_name) return "daemon";
  std::string_view name = *file_name;
  auto dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (!is_utf8(stem)) return "daemon";
  return std::string(stem);
}

}  // namespace

std::string pipe_name(const std::filesystem::path& socket_path) {
  Split parts = split_final(socket_path.native());
  std::string folder = utf8_lossy(parts.folder);
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(fnv1a32(folder)));
  return std::string("\\\\.\\pipe\\orv-") + hash + "-" + stem_of(parts.file_name);
}

bool socket_alive(const std::filesystem::path& socket_path) {
  const std::string& path = socket_path.native();
  if (path.empty()) return false;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  int dir_fd = -1;
  std::string target = path;
  if (target.size() >= sizeof addr.sun_path) {
    // Too long for sun_path: reach the socket through a handle on its folder.
    auto parent = socket_path.parent_path();
    dir_fd = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    target = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + socket_path.filename().native();
    if (target.size() >= sizeof addr.sun_path) {
      ::close(dir_fd);
      return false;
    }
  }
  std::memcpy(addr.sun_path, target.data(), target.size());

  bool alive = false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    alive = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return alive;
}

}  // namespace orv::channel
