// Memory sections, block swaps and the unbilled providers.
#include "replay/text_rules.h"

#include <array>

#include "util/text.h"

namespace orv::replay {
namespace {

// Works on byte positions in string views and reports "no result" as nullopt, so a caller can tell
// it from an empty text. The cut-out path finds the heading, walks later heading lines until one
// names a file, and trims the end. The swap path splices at the first match and then thins blank
// runs with replace_all.
constexpr std::string_view kMemoryHeading = "### MEMORY.md";

// `text` without trailing white space (the front is kept as it is).
std::string_view trim_end(std::string_view text) {
  // The trimmed view points into `text`, so the pointer difference is the number of leading bytes
  // to add back: "  ab  " gives 2 + 2 and keeps "  ab".
  const std::string_view both = util::trim(text);
  if (both.empty()) return {};
  const auto front = static_cast<std::size_t>(both.data() - text.data());
  return text.substr(0, front + both.size());
}

// Matches are taken left to right and inserted text is not searched again. `from` must not be
// empty, or `at` would stop moving forward.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

std::optional<std::string> memory_section(std::string_view text) {
  const std::size_t start = text.find(kMemoryHeading);
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = text.size();
  std::size_t search = start + kMemoryHeading.size();
  for (;;) {
    const std::size_t hit = text.find("\n### ", search);
    if (hit == std::string_view::npos) break;
    const std::size_t line_start = hit + 1;
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = trim_end(text.substr(line_start, line_end - line_start));
    if (line.ends_with(".md")) {
      end = hit;
      break;
    }
    // Resuming at the start of this line, not past its end, lets its closing newline begin the
    // next match.
    search = line_start;
  }
  const std::string_view section = trim_end(text.substr(start, end - start));
  // The heading is 13 bytes, so 14 is the smallest section with anything after it.
  if (section.size() < 14) return std::nullopt;
  return std::string(section);
}

bool is_local_provider(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kLocal = {"orv",    "ollama",   "custom",   "script",
                                                             "llamacpp", "lmstudio", "heuristic"};
  const std::string folded = util::ascii_lower(util::trim(name));
  for (std::string_view local : kLocal)
    if (folded == local) return true;
  return false;
}

std::optional<std::string> swap_block(std::string_view request, std::string_view block,
                                      std::string_view replacement) {
  if (block.empty()) return std::nullopt;
  const std::size_t at = request.find(block);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(request.size());
  out.append(request.substr(0, at));
  out.append(replacement);
  out.append(request.substr(at + block.size()));
  // Five newlines become three in the first pass and two in the second.
  return replace_all(replace_all(std::move(out), "\n\n\n\n", "\n\n"), "\n\n\n", "\n\n");
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace orv::replay
