// Reading the gateway console's web port.
#include "project/gateway_port.h"

#include "util/dotenv.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::project {

std::optional<std::uint16_t> parse_web_port(std::string_view text) {
  const auto value = util::parse_u64(text);
  // The range is checked before narrowing: 65536 cast to 16 bits would turn into 0.
  if (!value || *value == 0 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint16_t> read_web_port_from_env_file(const std::filesystem::path& file) {
  const auto text = dotenv::read_text(file);
  // One invalid byte anywhere rejects the whole file, even if a good WEB_PORT line is in it.
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view raw = rest.substr(0, nl);
    // The last line may lack a line end; `rest` must then become empty, because npos + 1 wraps to
    // 0 and would read the same line forever.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

    const std::string_view line = util::trim(raw);
    if (line.empty() || line.starts_with('#')) continue;
    constexpr std::string_view kKey = "WEB_PORT=";
    if (!line.starts_with(kKey)) continue;
    // Double quotes go first, then single ones: "'5000'" gives 5000, while '"5000"' keeps its
    // inner double quotes and is refused.
    std::string_view value = util::trim(line.substr(kKey.size()));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    while (value.starts_with('\'')) value.remove_prefix(1);
    while (value.ends_with('\'')) value.remove_suffix(1);
    if (const auto port = parse_web_port(util::trim(value))) return port;
  }
  return std::nullopt;
}

std::uint16_t gateway_web_port(const std::filesystem::path& root) {
  // A file without a valid line counts like a missing one, so the next source is asked.
  if (const auto port = read_web_port_from_env_file(root / "MCP-servers" / "orv-console" / ".env"))
    return *port;
  if (const auto port = read_web_port_from_env_file(root / ".env")) return *port;
  if (const auto value = env::get("WEB_PORT")) {
    if (const auto port = parse_web_port(util::trim(*value))) return *port;
  }
  return kDefaultGatewayWebPort;
}

}  // namespace orv::project
