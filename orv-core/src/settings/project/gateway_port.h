// The port of the gateway console's web server, as the console itself is
// configured: its own .env, the project's .env, then WEB_PORT. Reads files
// and the environment afresh at each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orv::project {

inline constexpr std::uint16_t kDefaultGatewayWebPort = 8765;

// WEB_PORT= of <root>/MCP-servers/orv-console/.env, else of <root>/.env,
// else the WEB_PORT variable, else 8765. Never 0; never fails.
std::uint16_t gateway_web_port(const std::filesystem::path& root);

// The first valid, non-zero port of a line "WEB_PORT=<port>" (trimmed; the
// value trimmed and stripped of surrounding double, then single quotes);
// comment lines ("#") are skipped. Nothing for a missing or unreadable
// file, or when no line qualifies.
std::optional<std::uint16_t> read_web_port_from_env_file(const std::filesystem::path& file);

// Decimal digits with an optional leading "+", 1 to 65535; nothing else.
std::optional<std::uint16_t> parse_web_port(std::string_view text);

}  // namespace orv::project
