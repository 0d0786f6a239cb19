// The two entry forms.
#include "mcp_install/entries.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_install {

// Builds the JSON value stored under "orv" in a client's configuration, in a stdio or an HTTP
// form. The stdio form resolves this program's own path first and fails if it can't, then adds
// only the arguments that differ from the defaults and, last, the project path. The HTTP form has
// nothing to resolve and can't fail.
Result<nlohmann::json> stdio_entry(std::string_view client_id, std::string_view profile,
                                   std::string_view vault, const std::filesystem::path& project) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()).context("cannot resolve the orv-core binary path"));
  nlohmann::json args = nlohmann::json::array({"mcp-server"});
  if (!vault.empty() && vault != "portable") args.insert(args.end(), {"--vault", vault});
  if (profile != "full") args.insert(args.end(), {"--profile", profile});
  if (const std::string_view id = util::trim(client_id); !id.empty())
    args.insert(args.end(), {"--client-id", id});
  nlohmann::json entry{{"command", util::to_valid_utf8(exe.native())}, {"args", std::move(args)}};
  if (!project.empty()) {
    std::filesystem::path absolute = std::filesystem::absolute(project, ec).lexically_normal();
    if (ec) absolute = project;
    // Normalizing can leave a trailing slash, which shows as an empty filename: "/srv/proj/" is
    // cut to "/srv/proj". The root "/" has no relative path and stays as it is.
    if (absolute.filename().empty() && absolute.has_relative_path()) absolute = absolute.parent_path();
    entry["env"] = {{"ORV_PROJECT_PATH", util::path_text(absolute)}};
  }
  return entry;
}

nlohmann::json http_entry(std::uint16_t port, std::string_view token) {
  return nlohmann::json{{"url", fmt::format("http://127.0.0.1:{}/mcp", port)},
                        {"headers", {{"Authorization", fmt::format("Bearer {}", token)}}}};
}

}  // namespace orv::mcp_install
