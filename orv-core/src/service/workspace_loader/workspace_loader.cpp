// The workspace folder search (shared with the memory settings), the frozen
// check and the context block.
#include "workspace_loader/workspace_loader.h"

#include <sys/stat.h>

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "config/home_paths.h"
#include "time_util/time_util.h"
#include "util/env.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::workspace_loader {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTruncated = "... [truncated]";
constexpr std::string_view kFiles[] = {"MEMORY.md", "TOOLS.md"};
constexpr std::string_view kAgentsPointer =
    "the operating manual, at the root of your orv install. Read it when you need it - AGENTS.md "
    "§Troubleshooting before diagnosing an MCP server, §Lane canon before adding a port, process "
    "or injection site.";

// The longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view cut_at(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

Result<std::string> read_utf8(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return fail(bytes.error().context(errctx::read(path)));
  if (!util::is_valid_utf8(*bytes))
    return fail(Error("stream did not contain valid UTF-8").context(errctx::read(path)));
  return bytes;
}

}  // namespace

fs::path workspace_dir() { return config::workspace_dir(); }

std::optional<std::string> frozen_reason(const fs::path& root) {
  if (env::get("ORV_FREEZE_CONTEXT") == "1") return std::string("ORV_FREEZE_CONTEXT=1");
  struct stat st{};
  if (::stat((root / ".frozen").c_str(), &st) != 0) return std::nullopt;
  const auto since = std::chrono::system_clock::from_time_t(st.st_mtime);
  return ".frozen marker, since " + time_util::utc_string(since) + "Z";
}

Result<std::string> render_context(const WorkspaceLoader& loader) {
  std::string out;
  std::size_t used = 0;
  std::vector<std::pair<std::string_view, std::size_t>> evicted;
  for (const std::string_view name : kFiles) {
    const fs::path path = loader.root / name;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      out += "### " + std::string(name) + "\n[" + std::string(name) + ": missing]\n\n";
      continue;
    }
    auto read = read_utf8(path);
    if (!read) return fail(read.error());
    std::string text = std::move(*read);
    if (text.size() > loader.max_chars_per_file) {
      text.resize(cut_at(text, loader.max_chars_per_file).size());
      text += kTruncated;
    }
    const std::size_t remaining = loader.total_max_chars - used;
    if (text.size() <= remaining) {
      out += "### " + std::string(name) + "\n" + text + "\n\n";
      used += text.size();
    } else {
      const std::string_view kept = cut_at(text, remaining);
      out += "### " + std::string(name) + "\n" + std::string(kept) + std::string(kTruncated) + "\n\n";
      evicted.emplace_back(name, text.size() - kept.size());
      used += remaining;
    }
    if (used >= loader.total_max_chars) break;
  }
  if (auto reason = frozen_reason(loader.root))
    out += "### context FROZEN\n[\u26a0 context FROZEN (" + *reason +
           ") \u2014 renderers halted; this content is NOT being maintained]\n\n";
  out += "### AGENTS.md\n[not inlined - " + std::string(kAgentsPointer) + "]\n\n";
  out += "### context budget\n[" + std::to_string(used) + " of " + std::to_string(loader.total_max_chars) +
         " chars used";
  if (evicted.empty()) {
    out += "; nothing evicted]";
  } else {
    out += "; EVICTED: ";
    for (std::size_t i = 0; i < evicted.size(); ++i)
      out += (i ? ", " : "") + std::string(evicted[i].first) + " (-" + std::to_string(evicted[i].second) +
             " chars)";
    out += "]";
  }
  out += "\n\n";
  return out;
}

}  // namespace orv::workspace_loader
