// The memory scanner's folder walk with gitignore rules.
#include "memory/scanner_walk.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::scanner {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives no rules and no error, since most folders have none. An empty
// file gives an empty rule list, which decides nothing either.
std::optional<IgnoreFile> load_rules(const fs::path& file) {
  auto text = util::read_file(file);
  if (!text) return std::nullopt;
  return IgnoreFile::parse(*text);
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // Looks at the entry itself, so a dangling symlink counts as present. A failed lookup counts as
  // absent.
  return fs::exists(fs::symlink_status(p, ec));
}

// `path` below `dir` with "/" separators ("" for the folder itself).
std::string relative_text(const fs::path& path, const fs::path& dir) {
  // Works on the text alone and expects dir to be a parent of path or path itself. "/a/b" below
  // "/a" gives "b"; below "/" the cut is already past the slash, giving "a/b".
  const std::string& p = path.native();
  const std::string& d = dir.native();
  if (!p.starts_with(d)) return p;
  std::size_t cut = d.size();
  if (cut < p.size() && p[cut] == '/') ++cut;
  return p.substr(cut);
}

std::string first_line(std::string_view text) {
  return std::string(util::trim(text.substr(0, text.find('\n'))));
}

// The folder holding a work tree's info/exclude: `.git` itself, or where a
// `.git` file ("gitdir: ...") points, or that folder's common folder.
fs::path git_common_dir(const fs::path& top) {
  fs::path git = top / ".git";
  std::error_code ec;
  if (fs::is_regular_file(git, ec)) {
    auto text = util::read_file(git);
    if (!text) return git;
    std::string line = first_line(*text);
    if (!line.starts_with("gitdir:")) return git;
    fs::path dir = std::string(util::trim(std::string_view(line).substr(7)));
    // A relative target is meant from the work tree's top, and a relative commondir from the
    // folder just found. With "gitdir: /r/.git/worktrees/w" and a commondir of "../..", the result
    // leads to /r/.git.
    git = dir.is_absolute() ? dir : top / dir;
  }
  if (auto common = util::read_file(git / "commondir")) {
    fs::path dir = first_line(*common);
    return dir.is_absolute() ? dir : git / dir;
  }
  return git;
}

struct Repo {
  fs::path top;
  std::optional<IgnoreFile> exclude;
};

// The rule files of one folder on the way from the outermost parent to the folder being listed.
// The repository index is inherited from the level above unless the folder has its own .git.
struct Level {
  fs::path dir;
  std::optional<IgnoreFile> dot_ignore;
  std::optional<IgnoreFile> gitignore;
  int repo = -1;  // index into Walker::repos_, -1 outside a work tree
};

// Walks the tree depth first with levels_ as a stack: run pushes the root's parents, and descend
// pushes a folder, judges its entries against the stack and pops it again. repos_ only grows, so
// the indexes held by levels stay valid. The constructor's arguments are kept as references and
// must outlive the walker.
class Walker {
 public:
  Walker(const fs::path& root, const WalkRules& rules,
         const std::function<void(const fs::path&, const fs::path&)>& each)
      : root_(root), rules_(rules), each_(each) {
    const auto global = rules.global_excludes ? rules.global_excludes : global_excludes_file();
    if (global) global_ = load_rules(*global);
  }

  void run() {
    // The root's parent folders first, outermost first: their rules reach
    // into the tree.
    std::vector<fs::path> parents;
    for (fs::path p = root_.parent_path(); !p.empty(); p = p.parent_path()) {
      parents.push_back(p);
      // The parent of "/" is "/" itself, so without this the loop would not end.
      if (p == p.parent_path()) break;
    }
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) push_level(*it);
    descend(root_);
  }

 private:
  void push_level(const fs::path& dir) {
    Level level{dir, load_rules(dir / ".ignore"), std::nullopt,
                levels_.empty() ? -1 : levels_.back().repo};
    // The repository is settled before .gitignore is read, so that a work tree's top folder has
    // its own .gitignore honoured. The .ignore file above is read with or without a repository.
    if (entry_exists(dir / ".git")) {
      repos_.push_back({dir, load_rules(git_common_dir(dir) / "info" / "exclude")});
      level.repo = static_cast<int>(repos_.size()) - 1;
    }
    if (level.repo >= 0) level.gitignore = load_rules(dir / ".gitignore");
    levels_.push_back(std::move(level));
  }

  // Asks the sources from strongest to weakest and stops at the first decision: .ignore files,
  // .gitignore files, the repository's exclude file, the global file. Within a kind the innermost
  // folder goes first, so "!a.md" in an .ignore file overrides a .gitignore that hides a.md.
  bool ignored(const fs::path& path, bool is_dir) const {
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      if (!it->dot_ignore) continue;
      if (auto d = it->dot_ignore->decide(relative_text(path, it->dir), is_dir)) return *d;
    }
    const int repo = levels_.back().repo;
    // Outside a work tree the global excludes do not apply either.
    if (repo < 0) return false;
    // Stops where the repository changes, so a nested work tree is not subject to the .gitignore
    // files of the one around it.
    for (auto it = levels_.rbegin(); it != levels_.rend() && it->repo == repo; ++it) {
      if (!it->gitignore) continue;
      if (auto d = it->gitignore->decide(relative_text(path, it->dir), is_dir)) return *d;
    }
    // Patterns of the exclude and global files are anchored at the top of the work tree, not at
    // the scan root.
    const std::string in_repo = relative_text(path, repos_[repo].top);
    if (const auto& ex = repos_[repo].exclude) {
      if (auto d = ex->decide(in_repo, is_dir)) return *d;
    }
    if (global_) {
      if (auto d = global_->decide(in_repo, is_dir)) return *d;
    }
    return false;
  }

  void descend(const fs::path& dir) {
    push_level(dir);
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened counts as empty, and an error midway keeps the entries read
    // so far. Sorting then makes the order of visits independent of the file system.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    std::ranges::sort(entries, {},
                      [](const fs::directory_entry& e) { return e.path().filename().native(); });

    for (const auto& entry : entries) {
      // Dot names are dropped before any rule is asked, so no "!" rule or include pattern can
      // bring them back.
      if (entry.path().filename().native().starts_with('.')) continue;
      std::error_code sec;
      // Symlinks are not followed: they count as neither folder nor regular file and are skipped,
      // which also rules out link cycles.
      const auto status = entry.symlink_status(sec);
      if (sec) continue;
      const bool is_dir = fs::is_directory(status);
      if (!is_dir && !fs::is_regular_file(status)) continue;
      // An ignored folder is never entered, so a "!" rule for a file inside it has no effect.
      if (ignored(entry.path(), is_dir)) continue;
      const std::string rel = relative_text(entry.path(), root_);
      if (std::ranges::any_of(rules_.exclude,
                              [&](const GlobRule& g) { return g.matches(rel, is_dir); }))
        continue;
      // Folders are not held against the include patterns; otherwise "*.txt" would keep the walk
      // out of a folder that has text files in it.
      if (is_dir) {
        descend(entry.path());
      } else if (rules_.include.empty() ||
                 std::ranges::any_of(rules_.include,
                                     [&](const GlobRule& g) { return g.matches(rel, false); })) {
        each_(entry.path(), fs::path(rel));
      }
    }
    levels_.pop_back();
  }

  const fs::path& root_;
  const WalkRules& rules_;
  const std::function<void(const fs::path&, const fs::path&)>& each_;
  std::optional<IgnoreFile> global_;
  std::vector<Level> levels_;
  std::vector<Repo> repos_;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast is needed because tolower is undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `core.excludesFile` of one git configuration file, when it sets it.
std::optional<std::string> config_excludes_file(const fs::path& file) {
  auto text = util::read_file(file);
  if (!text) return std::nullopt;
  // A later setting in the same file replaces an earlier one. An empty value is returned as set,
  // which differs from no value at all.
  std::optional<std::string> value;
  std::string section;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = util::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      section =
          lower_ascii(util::trim(line.substr(1, close == std::string_view::npos ? 0 : close - 1)));
      continue;
    }
    const auto eq = line.find('=');
    if (section != "core" || eq == std::string_view::npos) continue;
    if (lower_ascii(util::trim(line.substr(0, eq))) != "excludesfile") continue;
    std::string_view v = util::trim(line.substr(eq + 1));
    // A quoted value is taken whole and may contain "#" or ";", while an unquoted one ends at the
    // first of them.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      v = v.substr(1, v.size() - 2);
    } else if (const auto hash = v.find_first_of("#;"); hash != std::string_view::npos) {
      v = util::trim(v.substr(0, hash));
    }
    value = std::string(v);
  }
  return value;
}

}  // namespace

std::optional<fs::path> global_excludes_file(const fs::path& home,
                                             const fs::path& xdg_config_home) {
  if (home.empty() && xdg_config_home.empty()) return std::nullopt;
  const fs::path xdg = !xdg_config_home.empty() ? xdg_config_home : home / ".config";
  std::optional<std::string> set = config_excludes_file(xdg / "git" / "config");
  if (!home.empty()) {
    // The file in the home folder is read second and wins over the one in the XDG folder.
    if (auto v = config_excludes_file(home / ".gitconfig")) set = std::move(v);
  }
  if (set && !set->empty()) {
    // Both bytes of "~/" are cut, because joining a path that starts with "/" would discard the
    // home folder.
    if (set->starts_with("~/") && !home.empty()) return home / set->substr(2);
    return fs::path(*set);
  }
  // Reached when the setting is absent or empty. The file need not exist; load_rules then yields
  // no rules.
  return xdg / "git" / "ignore";
}

std::optional<fs::path> global_excludes_file() {
  return global_excludes_file(env::get("HOME").value_or(""),
                              env::get("XDG_CONFIG_HOME").value_or(""));
}

void walk_files(const fs::path& root, const WalkRules& rules,
                const std::function<void(const fs::path&, const fs::path&)>& each) {
  // The walk finishes before this returns, so the borrowed arguments stay valid, and the callback
  // runs on the calling thread.
  Walker(root, rules, each).run();
}

}  // namespace orv::memory::scanner
