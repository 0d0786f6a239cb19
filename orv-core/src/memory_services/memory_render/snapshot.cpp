// Writing MEMORY.md only when its body changed, and the body's fingerprint.
#include "memory_render/snapshot.h"

#include "util/atomic_write.h"
#include "util/file.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::memory::render {
namespace {

constexpr std::string_view kStampPrefix = "<!-- rendered by";

// The text's lines (LF or CRLF ends, a last line end optional) without the
// stamp lines, joined with LF.
std::string body_lines(std::string_view text) {
  std::string body;
  bool first = true;
  while (!text.empty()) {
    std::string_view line = util::next_line(text);
    if (line.starts_with(kStampPrefix)) continue;
    if (!first) body += '\n';
    body += line;
    first = false;
  }
  return body;
}

}  // namespace

Result<bool> write_memory_md(const std::filesystem::path& dir, std::string_view content) {
  const std::filesystem::path target = dir / "MEMORY.md";
  if (auto current = util::read_file(target);
      current && util::is_valid_utf8(*current) && body_lines(*current) == body_lines(content)) {
    util::touch(target);
    return false;
  }
  if (auto written = util::write_file_atomically(target, content); !written) {
    return fail(written.error().context("write MEMORY.md snapshot"));
  }
  return true;
}

std::string render_body_hash(std::string_view rendered) {
  return util::sha256_hex(body_lines(rendered)).substr(0, 16);
}

}  // namespace orv::memory::render
