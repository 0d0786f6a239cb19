// The workspace file tools and their path guard; see workspace_files.h.
#include "mcp_server/workspace_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/core_path.h"
#include "mcp_server/support.h"
#include "project/project_root.h"
#include "util/json_instances.h"
#include "util/path_characters.h"
#include "util/path_under.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace fs = std::filesystem;
namespace {

// Reads larger than this are refused: a tool result is held whole in memory
// and sent as one line.
constexpr std::uintmax_t kReadLimit = 4u * 1024 * 1024;

// The install's SQLite files and their side files.
constexpr std::array<std::string_view, 4> kDatabaseNames = {db::kCoreDbFileName, "memory.db", "board.db",
                                                            "gateway.db"};
// Paired with the names above these give 4 x 4 = 16 refused file names.
constexpr std::array<std::string_view, 4> kDatabaseSuffixes = {"", "-wal", "-shm", "-journal"};

std::string os_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Matches whole names, not fragments: ".env.local" is refused by the ".env." prefix while
// ".environment" passes. For the databases the size test together with prefix and suffix means
// name == db + suffix, so "memory.db-wal" (9 + 4 = 13 characters) matches and "memory.db.txt" does
// not.
bool is_secret_name(const std::string& name) {
  if (name == ".env" || name.starts_with(".env.")) return true;
  for (auto db : kDatabaseNames)
    for (auto suffix : kDatabaseSuffixes)
      if (name.size() == db.size() + suffix.size() && name.starts_with(db) && name.ends_with(suffix))
        return true;
  return false;
}

// An absent key, a value of another type and arguments that are no object all give nullopt. Each
// tool decides what that means: an error for a path it needs, a default for the rest.
std::optional<std::string> string_arg(const nlohmann::json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string display(const fs::path& p) { return util::path_text(p); }

// Writes all of `data` to `fd`; the errno of a failed write, else 0.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // Only an interrupted write is tried again; errno is read at once, before another call can
    // change it.
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write(2) may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Closes its descriptor when the scope ends, so the tools can return early from any step. A
// negative value from a failed open is left alone. Do not copy one: both copies would close the
// same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The leading-slash-free, trimmed relative text the guard works on.
std::string relative_text(std::string_view path) {
  // Trimming comes before the slashes are removed, so "  /notes.txt" also becomes "notes.txt". The
  // slashes have to go because joining a folder with an absolute path in std::filesystem drops the
  // folder: root / "/etc/x" would be "/etc/x".
  std::string_view rel = util::trim(path);
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return std::string(rel);
}

// Create mode with links resolved: the deepest ancestor of the target's
// folder that exists is canonicalised (following links) and must stay
// inside; the missing folders and the last component are appended to it as
// they are (the last one is opened later without following a link).
Result<fs::path> resolve_for_create(const fs::path& canon_root, const fs::path& joined,
                                    const std::string& rel) {
  const fs::path folder = joined.parent_path();
  fs::path existing = folder;
  std::vector<fs::path> missing;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing and ends the
  // climb here. Canonicalising it then fails and the path is refused, rather than the link being
  // taken for a folder still to be created.
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
    // For a/b/c.txt with neither folder present, this collects "b", then "a", and stops at the
    // root.
    missing.push_back(existing.filename());
    const fs::path parent = existing.parent_path();
    // The top of the file system is its own parent; without this the loop would not end.
    if (parent == existing) break;
    existing = parent;
  }
  fs::path canon = fs::canonical(existing, ec);
  if (ec) return fail(Error("path outside project: " + rel));
  if (!util::path_under(canon, canon_root)) return fail("path outside project: " + rel);
  // The names were collected deepest first, so they are appended in reverse: "a", then "b".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) canon /= *it;
  return canon / joined.filename();
}

}  // namespace

fs::path workspace_root() { return project::resolve_project_root(); }

Result<fs::path> resolve_workspace_path(const fs::path& root, std::string_view path, bool must_exist) {
  // Before the trim, which would take a trailing line feed away unseen.
  if (auto ok = util::check_path_characters(path); !ok) return std::unexpected(ok.error());
  const std::string rel = relative_text(path);
  // The root is returned as given, not canonicalised. guarded() compares against it to choose the
  // base for the secret rule.
  if (rel.empty() || rel == ".") return root;

  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) canon_root = root;

  if (must_exist) {
    const fs::path joined = root / rel;
    std::error_code cec;
    fs::path canon = fs::canonical(joined, cec);
    // Either way the client's relative text goes into the message, which reads "path not found:
    // missing.txt" for an absent target.
    auto resolved = cec ? path_not_found_error(cec, rel) : path_not_found_error(canon, rel);
    if (!resolved) return resolved;
    // Checked on the canonical path, after links and ".." are resolved. "sub/../notes.txt"
    // therefore passes, while "../outside/x" and a link leading out of the root fail.
    if (!util::path_under(*resolved, canon_root)) return fail("path outside project: " + rel);
    return resolved;
  }

  // A plain substring test, stricter than a check for a ".." component: "a..b" is refused as well.
  if (rel.find("..") != std::string::npos) return fail("path may not contain ..");
  const fs::path joined = canon_root / rel;
  if (!util::path_under(joined, canon_root)) return fail("path outside project: " + rel);
  // Normalising removes "." parts and doubled slashes, so that splitting into folder and last name
  // sees "./a//b.txt" as "a/b.txt".
  return resolve_for_create(canon_root, joined.lexically_normal(), rel);
}

// The comparison is purely on the text of the two paths; the file system is not consulted. Links
// must already be resolved, or a link with a harmless name would hide the file it leads to.
Status check_not_secret(const fs::path& root, const fs::path& resolved, std::string_view rel) {
  const fs::path inside = resolved.lexically_relative(root);
  std::vector<std::string> parts;
  for (const auto& part : inside) {
    std::string s = part.string();
    if (!s.empty() && s != ".") parts.push_back(std::move(s));
  }
  bool refused = false;
  // ".orv" alone is refused too, since it has no second part; ".orv/workspace/plan.md" passes.
  if (!parts.empty() && parts[0] == ".orv" && (parts.size() < 2 || parts[1] != "workspace"))
    refused = true;
  // Every component counts, not just the last, so "sub/.env" is refused and so is anything beneath
  // a folder named ".env".
  for (const auto& part : parts)
    if (is_secret_name(part)) refused = true;
  // The message repeats the client's own text, not the resolved path, so a link to a secret does
  // not reveal where it leads.
  if (refused) return fail(fmt::format("path not available to MCP clients: {}", rel));
  return {};
}

// Takes the text by value and moves it into the item, which spares a copy of a large file's
// content.
nlohmann::json text_result(std::string text) {
  nlohmann::json item = nlohmann::json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  nlohmann::json result = nlohmann::json::object();
  result["content"] = nlohmann::json::array({std::move(item)});
  return result;
}

namespace {

// The guarded path of one call: resolved, then held to the secret rule
// against the root in the same form (canonical where it could be made so).
Result<fs::path> guarded(std::string_view path, bool must_exist) {
  const fs::path root = workspace_root();
  auto resolved = resolve_workspace_path(root, path, must_exist);
  if (!resolved) return resolved;
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) canon_root = root;
  // A request for the root comes back in the root's own form, other targets in canonical form. The
  // base has to match, or the relative path would start with ".." parts and the ".orv" test on the
  // first part would miss.
  const fs::path base = (*resolved == root) ? root : canon_root;
  if (auto ok = check_not_secret(base, *resolved, relative_text(path)); !ok)
    return std::unexpected(ok.error());
  return resolved;
}

}  // namespace

Result<nlohmann::json> tool_workspace_read_file(const nlohmann::json& arguments) {
  auto path = string_arg(arguments, "path");
  if (!path) return fail("path required");
  auto resolved = guarded(*path, true);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string shown = display(*resolved);
  // The cause is wrapped, so the error's message is "read <path>" and the system's text stands
  // behind it in the chain.
  auto read_error = [&](std::string cause) {
    return fail(Error(std::move(cause)).context("read " + shown));
  };

  Fd file{::open(resolved->c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return read_error(os_error_text(errno));
  struct stat st {};
  // Asked of the open descriptor, not the path, so the type and size belong to the very file that
  // is read below.
  if (::fstat(file.fd, &st) != 0) return read_error(os_error_text(errno));
  // A folder can be opened read-only, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return read_error(os_error_text(EISDIR));
  // Only a regular file's size is used for this early refusal. Exactly 4194304 bytes is still
  // accepted.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kReadLimit)
    return fail(fmt::format("file too large: {} ({} bytes; the limit is 4 MiB)",
                            relative_text(*path), st.st_size));

  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read (or a device) is held to the
    // limit all the same.
    if (content.size() > kReadLimit)
      return fail(fmt::format("file too large: {} ({} bytes; the limit is 4 MiB)",
                              relative_text(*path), content.size()));
  }
  // The text goes out inside JSON, which has to be UTF-8.
  if (!util::is_valid_utf8(content)) return read_error("stream did not contain valid UTF-8");
  return text_result(std::move(content));
}

Result<nlohmann::json> tool_workspace_write_file(const nlohmann::json& arguments) {
  auto path = string_arg(arguments, "path");
  if (!path) return fail("path required");
  // Missing or non-string content is taken as empty, so such a call leaves an empty file.
  const std::string content = string_arg(arguments, "content").value_or("");
  auto resolved = guarded(*path, false);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->has_parent_path()) {
    std::error_code ec;
    // Runs only after the guard has accepted the path, so a refused write leaves no folders
    // behind.
    fs::create_directories(resolved->parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  const std::string shown = display(*resolved);
  // The guard appended the last component without resolving it; O_NOFOLLOW makes the open fail if
  // that is a link. O_TRUNC empties an existing file before the new content is written.
  Fd file{::open(resolved->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) return fail(Error(os_error_text(errno)).context("write " + shown));
  if (int err = write_all(file.fd, content))
    return fail(Error(os_error_text(err)).context("write " + shown));
  return text_result("wrote " + shown);
}

Result<nlohmann::json> tool_workspace_append_file(const nlohmann::json& arguments) {
  auto path = string_arg(arguments, "path");
  if (!path) return fail("path required");
  std::string line = string_arg(arguments, "line").value_or("");
  // The line feed is added even when no line was given, so such a call appends an empty line.
  line += '\n';
  auto resolved = guarded(*path, false);
  if (!resolved) return std::unexpected(resolved.error());
  // No folders are created here, unlike in the write tool: a missing parent makes the open fail.
  // O_APPEND puts each write at the file's current end.
  Fd file{::open(resolved->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) return fail(os_error_text(errno));
  if (int err = write_all(file.fd, line)) return fail(os_error_text(err));
  return text_result("appended to " + display(*resolved));
}

Result<nlohmann::json> tool_workspace_list_dir(const nlohmann::json& arguments) {
  // Without a usable path the root is listed; the other tools answer "path required" instead.
  const std::string path = string_arg(arguments, "path").value_or(".");
  auto resolved = guarded(path, true);
  if (!resolved) return std::unexpected(resolved.error());
  std::error_code ec;
  fs::directory_iterator it(*resolved, ec);
  if (ec) return fail(Error(ec.message()).context("list_dir " + display(*resolved)));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // File names are arbitrary bytes on POSIX, so they are made valid UTF-8 before going into
    // JSON.
    names.push_back(util::to_valid_utf8(it->path().filename().native()));
  }
  // Directory order is unspecified. Sorting by bytes makes the answer repeatable and puts upper
  // case first: "B", "_", "a".
  std::sort(names.begin(), names.end());
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += '\n';
    text += names[i];
  }
  return text_result(std::move(text));
}

}  // namespace orv::mcp_server
