// The transcript path check; see transcript_check.h.
#include "memory_flush/transcript_check.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "util/env.h"
#include "util/path_characters.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;

// The entries must stay relative: `home / folder` discards `home` when its right side is absolute.
constexpr std::array<std::string_view, 2> kFolders{
    ".claude/projects",
    ".cursor/projects",
};

// `inner` lies strictly below `outer`; both already canonical.
bool is_below(const fs::path& inner, const fs::path& outer) {
  // Goes component by component, not by text, so a sibling such as `projects2` does not count as
  // below `projects`.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  // `outer` is used up here; `inner` needs at least one component more, so a folder is not below
  // itself.
  return i != inner.end();
}

}  // namespace

std::span<const std::string_view> transcript_folders() { return kFolders; }

std::optional<std::string_view> transcript_refusal(const fs::path& path, const fs::path& home,
                                                   const fs::path& own_folder) {
  // Ahead of every look-up: lstat would see only the text before a NUL.
  if (util::has_control_character(path.native())) return "path contains a control character";
  if (home.empty() || !home.is_absolute()) return "no home folder";
  if (!path.is_absolute()) return "not an absolute path";
  struct stat st {};
  // lstat reports on the last component itself, so a link shows up as a link and not as its
  // target.
  if (::lstat(path.c_str(), &st) != 0) return "no such file";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::getuid()) return "owned by another user";
  // The file itself is no link, but a folder on the way may be: compare
  // where it really is.
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return "no such file";
  for (auto folder : kFolders) {
    // A folder that does not exist only sets `ec`, and the next one gets its turn.
    const fs::path base = fs::canonical(home / folder, ec);
    if (!ec && is_below(real, base)) return std::nullopt;
  }
  if (!own_folder.empty()) {
    const fs::path own = fs::canonical(own_folder, ec);
    // Comparing the parent, not calling is_below, keeps subfolders out: `run/sub/s.jsonl` has the
    // parent `run/sub`, not `run`.
    if (!ec && real.parent_path() == own) return std::nullopt;
  }
  return "outside the assistants' transcript folders";
}

bool vet_hook_transcript(nlohmann::json& hook, std::optional<fs::path> home) {
  if (!hook.is_object()) return false;
  auto it = hook.find("transcript_path");
  if (it == hook.end()) return false;
  if (!home) home = fs::path(env::get("HOME").value_or(""));
  std::string shown;
  std::optional<std::string_view> why;
  if (!it->is_string()) {
    shown = it->dump();
    why = "not a string";
  } else {
    shown = it->get<std::string>();
    why = transcript_refusal(fs::path(shown), *home);
  }
  if (!why) return false;
  // Dumping the text as JSON quotes and escapes it, so a newline in a path cannot split the log
  // line, and the `replace` handler keeps invalid UTF-8 from throwing. A value that was not a
  // string has been dumped once already: 7 is shown as "7".
  const std::string line = fmt::format(
      "[qo daemon] dropped transcript_path {}: {}\n",
      nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), *why);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  hook.erase(it);
  return true;
}

}  // namespace orv::memory_flush
