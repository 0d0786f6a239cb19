// The project-folder rule and the state folder's ignore file; see
// root_rule.h.
#include "channel/root_rule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace orv::channel {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following links, so a dangling link still counts. An error,
// such as a folder that may not be searched, counts as no entry.
bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Follows links, so a link to a folder counts; errors answer false.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  // Text of white space alone ends here, before `npos` could enter the length below. For " /p "
  // first is 1 and the last kept index is 2, giving a length of 2.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

bool is_project_root(const fs::path& folder) {
  // Joining a name to an empty path gives a relative path, which would test the working folder
  // instead.
  if (folder.empty()) return false;
  return exists_entry(folder / "orv-core.exe") || is_folder(folder / ".orv") ||
         exists_entry(folder / kCoreDbFileName) || is_folder(folder / ".node");
}

bool is_install_folder(const fs::path& folder) {
  if (folder.empty()) return false;
  return exists_entry(folder / kCoreDbFileName) || is_folder(folder / ".orv");
}

bool holds_installed_servers(const fs::path& folder) {
  return is_folder(folder / "MCP-servers") && (exists_entry(folder / "orv-core.exe") || is_folder(folder / ".orv"));
}

RootInputs current_root_inputs() {
  RootInputs in;
  if (const char* v = std::getenv("ORV_PROJECT_PATH")) in.setting = v;
  std::error_code ec;
  in.program = fs::read_symlink("/proc/self/exe", ec);
  // An empty path is how `find_project_root` learns that an input is unknown.
  if (ec) in.program.clear();
  in.working = fs::current_path(ec);
  if (ec) in.working.clear();
  if (const char* home = std::getenv("HOME")) in.home = home;
  return in;
}

RootFinding find_project_root(const RootInputs& in) {
  RootFinding found;
  if (in.setting) {
    found.setting = std::string(trim(*in.setting));
    if (!found.setting.empty()) {
      fs::path named(found.setting);
      if (is_folder(named)) {
        found.root = named;
        found.source = RootFinding::Source::Setting;
        // A folder without markers is still accepted; the flag only tells the caller.
        found.setting_unmarked = !is_project_root(named);
        return found;
      }
      // The search goes on with the other rules, while `setting` keeps the rejected text.
      found.setting_ignored = true;
    }
  }
  // An empty program path is not absolute, so an unknown program skips this rule.
  if (in.program.is_absolute() && is_install_folder(in.program.parent_path())) {
    found.root = in.program.parent_path();
    found.source = RootFinding::Source::Install;
    return found;
  }
  const fs::path start = in.working.empty() ? fs::path(".") : in.working;
  fs::path folder = start;
  // The start counts as one of the 13. From /a/b/c the walk tests /a/b/c, /a/b and /a, then stops
  // at the root.
  for (int examined = 0; examined < 13; ++examined) {
    if (!in.home.empty() && folder == in.home) break;
    if (!folder.has_relative_path()) break;  // a file-system root is never accepted
    if (is_project_root(folder)) {
      found.root = folder;
      found.source = RootFinding::Source::Walk;
      return found;
    }
    fs::path parent = folder.parent_path();
    // The parent of "." is empty, which ends a walk that began without a readable working folder.
    if (parent == folder || parent.empty()) break;
    folder = parent;
  }
  found.root = start;
  found.source = RootFinding::Source::WorkingFolder;
  return found;
}

void write_state_folder_ignore(const fs::path& state_folder) {
  const fs::path path = state_folder / ".gitignore";
  // O_EXCL makes the existence check and the creation one step, and an existing link of that name
  // also makes it fail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  constexpr std::string_view kText = "*\n";
  ssize_t n;
  do {
    n = ::write(fd, kText.data(), kText.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace orv::channel
