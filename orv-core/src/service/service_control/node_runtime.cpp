// The bundled Node.js, else a new enough one on PATH.
#include "service_control/node_runtime.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/bounded_run.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::node_runtime {
namespace {

namespace fs = std::filesystem;

// The first executable regular file named `node` in a PATH entry.
std::optional<fs::path> node_on_path() {
  const std::optional<std::string> path = env::get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    // With no colon left, substr(0, npos) takes the whole rest, so the last entry goes through the
    // same checks as the others.
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      const fs::path candidate = fs::path(entry) / "node";
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // This test has to come before the removal below: npos + 1 wraps to 0, so nothing would be
    // removed and the loop would never end.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Reads the dot-separated piece at a zero-based index. For "22.13.0" and index 1, `at` moves to 3,
// the next dot is at 5, and "13" is parsed. Too few pieces give nothing.
std::optional<std::uint64_t> piece_number(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) {
    at = text.find('.', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  const std::size_t end = text.find('.', at);
  const auto value = util::parse_u64(text.substr(at, end == std::string_view::npos ? end : end - at));
  if (value && *value > 0xffffffffULL) return std::nullopt;
  return value;
}

}  // namespace

bool version_accepted(std::string_view answer) {
  std::string_view text = util::trim(answer);
  while (text.starts_with('v')) text.remove_prefix(1);
  const std::uint64_t major = piece_number(text, 0).value_or(0);
  const std::optional<std::uint64_t> minor = piece_number(text, 1);
  // A later major passes without a minor, so "23" is enough, while a bare "22" fails below.
  if (major > 22) return true;
  return major == 22 && minor && *minor >= 13;
}

std::optional<fs::path> find_node(const fs::path& base) {
  const fs::path bundled = base / ".node" / "node";
  std::error_code ec;
  if (fs::is_regular_file(bundled, ec)) return bundled;
  // Only the first `node` found is asked. If it is too old the search ends, even when a later PATH
  // entry holds a newer one.
  const std::optional<fs::path> candidate = node_on_path();
  if (!candidate) return std::nullopt;
  process::SpawnOptions options;
  options.argv = {candidate->string(), "--version"};
  options.in = process::Stdio::null;
  auto ran = process::run_bounded(options, {.time_limit = std::chrono::seconds(5)});
  if (!ran || ran->timed_out) return std::nullopt;
  if (!version_accepted(ran->out)) return std::nullopt;
  return candidate;
}

}  // namespace orv::node_runtime
