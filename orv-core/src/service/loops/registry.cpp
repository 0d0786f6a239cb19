/*
 * Turns the text of loops.toml into a map of loop specs, reading it line by line and not as full
 * TOML. load fetches the text and hands it to parse, which fills at most one open section at a
 * time. A section reaches the map only when a later bracket line or the end of the text closes it,
 * because its audience may stand on any of its lines.
 */
#include "loops/registry.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "util/text.h"

namespace orv::loops::registry {

namespace {

struct Open {
  std::string name;
  LoopSpec spec;
};

void close(std::optional<Open>& open, Registry& out) {
  if (open && (open->spec.audience == "user" || open->spec.audience == "operator"))
    out.insert_or_assign(std::move(open->name), std::move(open->spec));
  open.reset();
}

std::string value_of(std::string_view raw) {
  // The comment goes first, so that the closing quote is last when quotes are checked: "user"
  // followed by # shown becomes "user", then user.
  if (auto hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
  raw = util::trim(raw);
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  return std::string(raw);
}

}  // namespace

Registry parse(std::string_view text) {
  constexpr std::string_view kHeader = "[loops.";
  Registry out;
  std::optional<Open> open;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = util::trim(text.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('[')) {
      close(open, out);
      if (line.starts_with(kHeader) && line.ends_with(']'))
        open = Open{std::string(util::trim(line.substr(kHeader.size(),
                                                        line.size() - kHeader.size() - 1))),
                    {}};
      continue;
    }
    if (!open || line.empty() || line.starts_with('#')) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = util::trim(line.substr(0, eq));
    std::string value = value_of(line.substr(eq + 1));
    if (key == "audience")
      open->spec.audience = std::move(value);
    else if (key == "severity_max")
      open->spec.severity_max = std::move(value);
    else if (key == "kill_switch")
      open->spec.kill_switch = std::move(value);
  }
  // The last section has no bracket line after it to close it.
  close(open, out);
  return out;
}

Registry load(const std::filesystem::path& project_root) {
  std::ifstream in(project_root / "loops.toml", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return parse(text.str());
}

}  // namespace orv::loops::registry
