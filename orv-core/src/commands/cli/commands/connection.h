// Command values of workspace, interview, connect, oauth-begin,
// oauth-complete and integrations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace workspace_cmd {
struct Retire {
  static constexpr std::string_view kName = "retire";
  bool dry_run = false;
  void fields(auto& f) { f("dry_run", dry_run); }
};
struct Render {
  static constexpr std::string_view kName = "render";
  bool write = false;
  bool json = false;
  void fields(auto& f) {
    f("write", write);
    f("json", json);
  }
};
}  // namespace workspace_cmd
using WorkspaceCommand = OneOf<workspace_cmd::Retire, workspace_cmd::Render>;

struct Workspace {
  static constexpr std::string_view kName = "workspace";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  WorkspaceCommand command;
  void fields(auto& f) { f.group(command); }
};

namespace interview_cmd {
struct Status {
  static constexpr std::string_view kName = "status";
  void fields(auto&) {}
};
struct Reset {
  static constexpr std::string_view kName = "reset";
  void fields(auto&) {}
};
}  // namespace interview_cmd
using InterviewCommand = OneOf<interview_cmd::Status, interview_cmd::Reset>;

struct Interview {
  static constexpr std::string_view kName = "interview";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  InterviewCommand command;
  void fields(auto& f) { f.group(command); }
};

struct Connect {
  static constexpr std::string_view kName = "connect";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
  std::optional<std::string> api_key;
  std::optional<std::string> headers;
  bool validate = false;
  std::vector<std::string> allowed_dirs;
  std::optional<std::string> sampling_config;
  std::optional<std::string> notification_config;
  std::optional<std::string> approval_policy;
  bool progress_tracking = false;
  std::optional<std::string> auto_approve;
  std::optional<std::string> transport;
  void fields(auto& f) {
    f("name", name);
    f("command", command);
    f("args", args);
    f("url", url);
    f("api_key", api_key);
    f("headers", headers);
    f("validate", validate);
    f("allowed_dirs", allowed_dirs);
    f("sampling_config", sampling_config);
    f("notification_config", notification_config);
    f("approval_policy", approval_policy);
    f("progress_tracking", progress_tracking);
    f("auto_approve", auto_approve);
    f("transport", transport);
  }
};
// Registers the server and applies its settings (cli/handlers/servers_connect.cpp).
orv::Status handle(const Connect& command, DispatchContext& context);

struct OauthBegin {
  static constexpr std::string_view kName = "oauth-begin";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string server;
  std::string mcp_url;
  std::string redirect_uri;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  void fields(auto& f) {
    f("server", server);
    f("mcp_url", mcp_url);
    f("redirect_uri", redirect_uri);
    f("client_id", client_id);
    f("client_secret", client_secret);
  }
};
// The begin of the headless authorisation; one JSON line (cli/handlers/oauth.cpp).
orv::Status handle(const OauthBegin& command, DispatchContext& context);

struct OauthComplete {
  static constexpr std::string_view kName = "oauth-complete";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
// The completion, {"code":…,"state":…} read from standard input; one JSON
// line (cli/handlers/oauth.cpp).
orv::Status handle(const OauthComplete& command, DispatchContext& context);

namespace integrations_cmd {
struct List {
  static constexpr std::string_view kName = "list";
  bool json = false;
  bool all = false;
  void fields(auto& f) {
    f("json", json);
    f("all", all);
  }
};
struct Disconnect {
  static constexpr std::string_view kName = "disconnect";
  std::string name;
  void fields(auto& f) { f("name", name); }
};
struct Test {
  static constexpr std::string_view kName = "test";
  std::string name;
  void fields(auto& f) { f("name", name); }
};
}  // namespace integrations_cmd
using IntegrationsCommand =
    OneOf<integrations_cmd::List, integrations_cmd::Disconnect, integrations_cmd::Test>;

struct Integrations {
  static constexpr std::string_view kName = "integrations";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  IntegrationsCommand command;
  void fields(auto& f) { f.group(command); }
};
// list, disconnect and test (cli/handlers/servers_integrations.cpp).
orv::Status handle(const Integrations& command, DispatchContext& context);

}  // namespace orv::cli::cmd
