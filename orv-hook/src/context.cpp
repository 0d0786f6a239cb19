// `orv-hook context`: the block an assistant reads when a session starts.
// The static part (MEMORY.md and TOOLS.md within one budget, the manual's
// pointer, the budget line, the presence lines) comes from the workspace,
// or from the daemon's fresh `.context_cache`; the live parts are asked of
// the daemon on every run and left out when it does not answer in time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "commands.h"
#include "env_text.h"
#include "pipe_client.h"

namespace orv::hook {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBudget = 24000;
constexpr std::size_t kFileCap = 20000;
constexpr auto kCacheFresh = std::chrono::seconds(300);
constexpr std::string_view kTruncated = "... [truncated]";
constexpr std::string_view kManual =
    "the operating manual, at the root of your orv install. Read it when you need it - AGENTS.md "
    "\u00a7Troubleshooting before diagnosing an MCP server, \u00a7Lane canon before adding a port, "
    "process or injection site.";

enum class Read { text, missing, error };

// A workspace file as UTF-8 text; `missing` when nothing is there (a link
// to nothing included).
Read read_text(const fs::path& path, std::string& out) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return ec && ec.value() != ENOENT ? Read::error : Read::missing;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Read::error;
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ::close(fd);
    if (n < 0) return Read::error;
    break;
  }
  return is_utf8(out) ? Read::text : Read::error;
}

// The largest character boundary of valid UTF-8 `text` at or before `limit`.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

// The daemon's cached static part, when it is fresh and still valid; an
// invalid one is deleted so that the daemon writes a new one.
std::optional<std::string> usable_cache(const fs::path& workspace) {
  const fs::path cache = workspace / ".context_cache";
  struct stat st {};
  if (::stat(cache.c_str(), &st) != 0) return std::nullopt;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (std::chrono::system_clock::now() - modified >= kCacheFresh) return std::nullopt;
  std::string text;
  if (read_text(cache, text) != Read::text) return std::nullopt;
  std::error_code ec;
  const bool memory_came_back = text.find("[MEMORY.md: missing]") != std::string::npos &&
                                fs::exists(workspace / "MEMORY.md", ec);
  if (memory_came_back || text.find("### context budget") == std::string::npos) {
    (void)::unlink(cache.c_str());
    return std::nullopt;
  }
  return text;
}

// CLAUDE_PROJECT_DIR when it names something, else the current folder.
std::string project_folder(const fs::path& here) {
  if (auto dir = env_text("CLAUDE_PROJECT_DIR"); dir && !is_blank(*dir)) return *dir;
  return utf8_lossy(here.native());
}

// The last component of a folder path; none for a root or a path ending
// in "..".
std::optional<std::string> last_component(std::string_view folder) {
  std::optional<std::string> last;
  std::size_t i = 0;
  while (i < folder.size()) {
    std::size_t end = folder.find('/', i);
    if (end == std::string_view::npos) end = folder.size();
    const std::string_view part = folder.substr(i, end - i);
    if (part == "..") {
      last.reset();
    } else if (!part.empty() && part != ".") {
      last = std::string(part);
    }
    i = end + 1;
  }
  return last;
}

std::string host(bool open_loops) {
  if (auto h = env_text("ORV_HOST"); h && !is_blank(*h)) return *h;
  if (!open_loops || env_text("CLAUDE_PROJECT_DIR")) return "claude-code";
  return "cursor";
}

std::string static_part(const fs::path& here, const fs::path& workspace) {
  std::string text;
  std::vector<std::pair<std::string_view, std::size_t>> evicted;
  std::size_t used = 0;
  for (std::string_view name : {std::string_view("MEMORY.md"), std::string_view("TOOLS.md")}) {
    if (used >= kBudget) break;
    text += "### ";
    text += name;
    text += '\n';
    std::string body;
    const Read read = read_text(workspace / name, body);
    if (read != Read::text) {
      text += "[";
      text += name;
      text += read == Read::missing ? ": missing]\n\n" : ": read error]\n\n";
      continue;
    }
    if (body.size() > kFileCap) {
      body.resize(boundary_at_most(body, kFileCap));
      body += kTruncated;
    }
    const std::size_t rest = kBudget - used;
    if (body.size() <= rest) {
      text += body;
      used += body.size();
    } else {
      const std::size_t keep = boundary_at_most(body, rest);
      evicted.emplace_back(name, body.size() - keep);
      text.append(body, 0, keep);
      text += kTruncated;
      used += rest;
    }
    text += "\n\n";
  }

  std::error_code ec;
  const char* freeze = std::getenv("ORV_FREEZE_CONTEXT");
  std::optional<std::string_view> frozen;
  if (freeze && std::string_view(freeze) == "1") {
    frozen = "ORV_FREEZE_CONTEXT=1";
  } else if (fs::exists(workspace / ".frozen", ec)) {
    frozen = ".frozen marker";
  }
  if (frozen) {
    text += "### context FROZEN\n[\u26a0 context FROZEN (";
    text += *frozen;
    text += ") \u2014 renderers halted; this content is NOT being maintained]\n\n";
  }

  text += "### AGENTS.md\n[not inlined - ";
  text += kManual;
  text += "]\n\n### context budget\n[" + std::to_string(used) + " of " + std::to_string(kBudget) +
          " chars used";
  if (evicted.empty()) {
    text += "; nothing evicted]\n\n";
  } else {
    text += "; EVICTED: ";
    for (std::size_t i = 0; i < evicted.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::string(evicted[i].first) + " (-" + std::to_string(evicted[i].second) + " chars)";
    }
    text += "]\n\n";
  }

  const std::string folder = project_folder(here);
  std::string out = "## Context\n\n" + text + "### Presence\n- Directory: " + folder + "\n";
  if (auto name = last_component(folder)) out += "- Project: " + *name + "\n";
  out += "\n";
  return out;
}

// The string `member` of the data of the daemon's answer to `cmd` on
// `socket`, when the daemon answered in time with "ok":true.
std::optional<std::string> ask_daemon(const fs::path& socket, std::string_view cmd, nlohmann::json payload,
                                      unsigned limit_secs, std::string_view member) {
  const nlohmann::json request = {{"cmd", std::string(cmd)}, {"payload", std::move(payload)}};
  auto reply = pipe_exchange(socket, request, limit_secs);
  if (!reply || !reply->is_object()) return std::nullopt;
  auto ok = reply->find("ok");
  auto data = reply->find("data");
  if (ok == reply->end() || !ok->is_boolean() || !ok->get<bool>() || data == reply->end() ||
      !data->is_object())
    return std::nullopt;
  auto value = data->find(member);
  if (value == data->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string live_folder() {
  auto here = current_folder();
  return project_folder(here ? *here : fs::path());
}

// Puts the daemon's fresh render in place of the MEMORY.md section's body.
void replace_memory(std::string& text, std::string_view markdown) {
  std::string fresh(trim_white_end(markdown));
  fresh += "\n\n";
  constexpr std::string_view kHeading = "### MEMORY.md\n";
  if (const std::size_t at = text.find(kHeading); at != std::string::npos) {
    const std::size_t body = at + kHeading.size();
    const std::size_t next = text.find("\n### ", body);
    const std::size_t end = next == std::string::npos ? text.size() : next + 1;
    text.replace(body, end - body, fresh);
  } else if (const std::size_t top = text.find("## Context\n\n"); top != std::string::npos) {
    text.insert(top + 12, std::string(kHeading) + fresh);
  } else {
    text.insert(0, std::string(kHeading) + fresh);
  }
}

}  // namespace

std::expected<std::string, std::string> session_context() {
  auto here = current_folder();
  if (!here) return std::unexpected(here.error());
  auto root = project_root();
  if (!root) return std::unexpected(root.error());
  const fs::path workspace = orv_dir(*root) / "workspace";
  const fs::path socket = orv_dir(*root) / "daemon.sock";
  std::string text;
  if (auto cached = usable_cache(workspace)) {
    text = std::move(*cached);
  } else {
    text = static_part(*here, workspace);
  }

  if (auto markdown = ask_daemon(socket, "memory_render", {{"cwd", live_folder()}, {"host", host(false)}},
                                 5, "markdown");
      markdown && !is_blank(*markdown))
    replace_memory(text, *markdown);
  if (auto block = ask_daemon(socket, "context", {{"cwd", live_folder()}}, 5, "block"))
    text += "\n### Ground truth (live)\n" + *block + "\n\n";
  if (auto line = ask_daemon(socket, "open_loops", {{"action", "line"}, {"host", host(true)}}, 4, "line"))
    text += "\n### Open loops\n" + *line + "\n\n";
  return text;
}

std::expected<std::string, std::string> cmd_context() { return session_context(); }

}  // namespace orv::hook
