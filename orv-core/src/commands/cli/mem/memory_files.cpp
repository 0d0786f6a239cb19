// Memory files of the curating commands; see memory_files.h.
#include "cli/mem/memory_files.h"

#include <fmt/format.h>

#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "config/memory_config.h"
#include "util/atomic_write.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/path_under.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMemoryPrefix = "memory/";
// Lines whose content is shorter than this are never dropped: a bare
// bullet or a short word would match far too much.
constexpr std::size_t kMinLineContent = 6;

// A line without its bullet markers and the white space around them.
std::string_view line_content(std::string_view line) {
  std::string_view content = util::trim(line);
  while (content.starts_with("- ")) content.remove_prefix(2);
  return util::trim(content);
}

// The lines of `text`: split at "\n", a "\r" before it dropped; a last line
// without "\n" counts, the empty rest after a final "\n" does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool has_dot_dot(const fs::path& key) {
  for (const auto& part : key)
    if (part == "..") return true;
  return false;
}

}  // namespace

fs::path workspace_root_from_config() {
  namespace mc = config::memory_config;
  // A load failure has printed its own notice; the defaults stand in.
  return mc::workspace_root(mc::MemoryConfig::load().value_or(mc::MemoryConfig{}));
}

Result<fs::path> resolve_memory_file(const fs::path& workspace, std::string_view key) {
  const fs::path relative(key);
  const auto refuse = [&] {
    return fail(fmt::format("refusing to rewrite {}: not a path inside the workspace {}", key,
                            util::path_text(workspace)));
  };
  if (key.empty() || relative.has_root_path() || has_dot_dot(relative)) return refuse();
  const fs::path joined = workspace / relative;
  if (!util::path_under(joined, workspace, util::PathForm::Resolved, util::FolderItself::Excluded))
    return refuse();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) return refuse();
  return resolved;
}

Result<RewriteOutcome> rewrite_memory_file(const fs::path& file, const TextEdit& edit) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return RewriteOutcome::Missing;
    auto before = errctx::with_context(util::read_file(file), [&] { return errctx::read(file); });
    if (!before) return fail(before.error());
    std::optional<std::string> after = edit(*before);
    if (!after || *after == *before) return RewriteOutcome::Unchanged;
    auto out = util::AtomicFile::open(file);
    if (!out) return fail(out.error());
    if (auto w = out->write(*after); !w) return fail(w.error());
    // The last look before the rename: a line another writer appended since
    // the read must not be lost, so a changed file is edited afresh.
    auto now = util::read_file(file);
    if (now && *now == *before) {
      if (auto c = out->commit(); !c) return fail(c.error());
      return RewriteOutcome::Rewritten;
    }
  }
  return fail(fmt::format("{} changed while it was being rewritten", util::path_text(file)));
}

std::optional<std::string> without_source_lines(std::string_view text,
                                                std::span<const std::string> removed_texts,
                                                std::optional<std::string_view> snippet) {
  const auto lines = split_lines(text);
  std::vector<std::string_view> kept;
  kept.reserve(lines.size());
  for (const std::string_view line : lines) {
    const std::string_view content = line_content(line);
    bool drop = false;
    if (content.size() >= kMinLineContent) {
      drop = snippet && line.find(*snippet) != std::string_view::npos;
      for (std::size_t i = 0; !drop && i < removed_texts.size(); ++i)
        drop = removed_texts[i].find(content) != std::string::npos;
    }
    if (!drop) kept.push_back(line);
  }
  if (kept.size() == lines.size()) return std::nullopt;
  std::string out;
  for (const std::string_view line : kept) {
    out += line;
    out += '\n';
  }
  if (kept.empty()) out = "\n";
  return out;
}

Result<std::uint64_t> strip_source_lines(std::span<const memory::RemovedChunk> removed,
                                         std::optional<std::string_view> snippet,
                                         const fs::path& workspace) {
  std::map<std::string, std::vector<std::string>> by_path;
  for (const auto& chunk : removed)
    if (chunk.path.starts_with(kMemoryPrefix)) by_path[chunk.path].push_back(chunk.text);
  if (snippet && snippet->empty()) snippet.reset();

  std::uint64_t rewritten = 0;
  for (const auto& [key, texts] : by_path) {
    const auto cannot = [&](const Error& e) {
      return fail(e.context(fmt::format("could not rewrite {}", key)));
    };
    auto file = resolve_memory_file(workspace, key);
    if (!file) return cannot(file.error());
    auto outcome = rewrite_memory_file(*file, [&](std::string_view current) {
      return without_source_lines(current, texts, snippet);
    });
    if (!outcome) return cannot(outcome.error());
    if (*outcome == RewriteOutcome::Rewritten) ++rewritten;
  }
  return rewritten;
}

}  // namespace orv::cli::mem
