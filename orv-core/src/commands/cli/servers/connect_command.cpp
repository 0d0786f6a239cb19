// The `connect` verb around the shared connect-and-discover routine.
#include "cli/servers/connect_command.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "cli/commands/connection.h"
#include "cli/servers/roots.h"
#include "db/database.h"
#include "db/server_admin.h"
#include "mcp_client/universal_client.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::servers {

namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return text.substr(0, 0);  // empty, not null
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

void debug_line(std::string_view line) {
  if (db::debug_enabled()) project::print_error_text(std::string(line) + "\n");
}

// The validation connection: the effective command alone decides, the
// first argument is not looked at.
db::MCPConnectionType validation_connection(std::string_view command,
                                            const std::vector<std::string>& args,
                                            const HeaderMap& headers,
                                            std::optional<std::string_view> transport) {
  if (is_http_url(command))
    return db::MCPConnectionType::HTTP{
        std::string(command), headers.empty() ? std::nullopt : std::optional(headers),
        choose_transport(command, transport)};
  return db::MCPConnectionType::STDIO{std::string(command), args};
}

Status validation_failed(std::string_view what, const Error& error) {
  project::print_line(fmt::format("❌ Validation failed - {}", what));
  project::print_line(fmt::format("   Error: {}", error.message()));
  return fail(fmt::format("Server validation failed: {}", error.message()));
}

Status validate(const std::shared_ptr<db::Database>& database, std::string_view command,
                const std::vector<std::string>& args, const HeaderMap& headers,
                std::optional<std::string_view> transport) {
  project::print_line("🔍 Validating server before connecting...");
  debug_line("🔍 Validating server before connection...");
  auto client = mcp_client::UniversalMCPClient::new_(
      "temp", validation_connection(command, args, headers, transport), std::nullopt, database);
  if (!client) return validation_failed("cannot create client", client.error());
  if (auto c = client->connect(); !c) return validation_failed("cannot connect to server", c.error());
  project::print_line("✅ Server connection successful");

  if (auto init = client->initialize(); init) {
    project::print_line("✅ MCP protocol initialized");
  } else {
    const std::string& text = init.error().message();
    if (text.find("Authentication") == std::string::npos && text.find("401") == std::string::npos)
      return validation_failed("initialization error", init.error());
    project::print_line("⚠️  Authentication required - server may need credentials");
    project::print_line("   You can add credentials after connecting");
  }

  debug_line("🔍 Discovering server capabilities...");
  std::vector<records::Tool> tools;
  if (auto listed = client->list_tools()) {
    tools = std::move(*listed);
  } else if (listed.error().message().find("timed out") != std::string::npos) {
    project::print_line("⚠️  Tool discovery timed out - server might be slow");
  } else {
    project::print_line(fmt::format("⚠️  Tool discovery failed: {}", listed.error().message()));
  }
  auto prompts = client->list_prompts();
  auto resources = client->list_resources();
  const std::size_t prompt_count = prompts ? prompts->size() : 0;
  const std::size_t resource_count = resources ? resources->size() : 0;

  project::print_line("\n📊 Server capabilities preview:");
  project::print_line(fmt::format("   🔧 Tools: {}", tools.size()));
  project::print_line(fmt::format("   📝 Prompts: {}", prompt_count));
  project::print_line(fmt::format("   📄 Resources: {}", resource_count));
  if (tools.empty()) {
    project::print_line("\n⚠️  Warning: No tools found. Server may not be fully configured.");
    project::print_line("");
  } else {
    project::print_line("\n🔧 Available tools:");
    for (std::size_t i = 0; i < tools.size() && i < 5; ++i)
      project::print_line(fmt::format("   - {}: {}", tools[i].name,
                                      tools[i].description.value_or("No description")));
    if (tools.size() > 5) project::print_line(fmt::format("   ... and {} more", tools.size() - 5));
  }
  project::print_line("\n✅ Proceeding with connection...");
  return {};
}

// Everything after the connection: each setting written on its own.
Status apply_settings(db::Database& db, const cmd::Connect& command) {
  auto row = db.get_server(command.name);
  if (!row) return fail(row.error());
  if (!*row) return fail("Failed to find server in database after connection");
  const std::int64_t server_id = (*row)->id;

  if (auto added = db.regenerate_intent_mappings(command.name); !added) {
    project::print_error_text(
        fmt::format("⚠️  Couldn't add keyword intents: {}\n", added.error().message()));
  } else if (*added > 0) {
    project::print_line(
        fmt::format("✅ Added {} keyword intents (e.g. \"{} <tool>\")", *added, command.name));
  }

  // A folder removed since the check is skipped; when none is left the
  // earlier roots stay.
  if (const auto roots = roots_from_dirs(command.allowed_dirs); !roots.empty()) {
    if (auto s = db::replace_server_roots(db, server_id, roots); !s) return fail(s.error());
    project::print_line(fmt::format("✅ Configured {} allowed directories", roots.size()));
  }

  if (command.sampling_config) {
    const std::string_view text = *command.sampling_config;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
      const std::string_view type = text.substr(0, colon);
      if (auto s = db.set_server_sampling(server_id, type, text.substr(colon + 1)); !s)
        return fail(s.error());
      project::print_line(fmt::format("✅ Configured sampling: {}", type));
    }
  }

  if (command.notification_config) {
    const auto parts = split(*command.notification_config, ':');
    if (parts.size() >= 3) {
      const bool enabled = parts[1] == "true";
      std::string handler_config(parts[2]);
      for (std::size_t i = 3; i < parts.size(); ++i) handler_config += ":" + std::string(parts[i]);
      if (auto s = db.set_server_notification(server_id, parts[0], enabled, handler_config); !s)
        return fail(s.error());
      project::print_line(fmt::format("✅ Configured notification: {} ({})", parts[0],
                                      enabled ? "enabled" : "disabled"));
    }
  }

  if (command.approval_policy) {
    if (auto s = db::set_auto_approval(db, server_id, "default", *command.approval_policy, true); !s)
      return fail(s.error());
    project::print_line(fmt::format("✅ Set approval policy: {}", *command.approval_policy));
  }

  if (command.auto_approve) {
    for (const auto piece : split(*command.auto_approve, ',')) {
      const std::string_view op = trim(piece);
      if (auto s = db::set_auto_approval(db, server_id, op, "auto", true); !s) return fail(s.error());
      project::print_line(fmt::format("✅ Auto-approval enabled for: {}", op));
    }
  }

  if (command.progress_tracking) project::print_line("✅ Progress tracking enabled");
  project::print_line("🎯 Enhanced connection configured successfully!");
  return {};
}

}  // namespace

HeaderMap build_header_map(const std::optional<std::string>& api_key,
                           const std::optional<std::string>& headers) {
  HeaderMap out;
  if (api_key) out["Authorization"] = "Bearer " + *api_key;
  if (!headers) return out;
  if (auto parsed = util::parse_json(*headers); parsed && parsed->is_object()) {
    bool all_text = true;
    for (const auto& [key, value] : parsed->items()) all_text = all_text && value.is_string();
    if (all_text) {
      for (const auto& [key, value] : parsed->items()) out[key] = value.get<std::string>();
      return out;
    }
  }
  for (const auto piece : split(*headers, ',')) {
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    out[std::string(trim(piece.substr(0, colon)))] = std::string(trim(piece.substr(colon + 1)));
  }
  return out;
}

Result<std::vector<fs::path>> check_allowed_dirs(const std::vector<std::string>& dirs) {
  std::vector<fs::path> out;
  for (const auto& dir : dirs) {
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (ec || !fs::exists(status)) return fail(fmt::format("Directory does not exist: {}", dir));
    if (!fs::is_directory(status)) return fail(fmt::format("Path is not a directory: {}", dir));
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", dir, ec.message()));
    if (canonical.string().find("..") != std::string::npos)
      return fail(fmt::format("Invalid directory path (contains '..'): {}", dir));
    out.push_back(std::move(canonical));
  }
  return out;
}

Status connect(const std::shared_ptr<db::Database>& database, const cmd::Connect& command) {
  if (auto checked = check_allowed_dirs(command.allowed_dirs); !checked)
    return fail(checked.error());
  const HeaderMap headers = build_header_map(command.api_key, command.headers);
  const std::string effective = command.command ? *command.command : command.url.value_or("");
  const std::optional<std::string_view> transport =
      command.transport ? std::optional<std::string_view>(*command.transport) : std::nullopt;

  if (command.validate)
    if (auto v = validate(database, effective, command.args, headers, transport); !v)
      return fail(v.error());

  if (auto c = connect_and_discover(database, command.name, effective, command.args,
                                    headers.empty() ? std::nullopt : std::optional(headers),
                                    transport);
      !c)
    return fail(c.error());
  return apply_settings(*database, command);
}

}  // namespace orv::cli::servers
