// Command values of the `credentials` group: what is kept for one server to
// authenticate to it (stored credentials and its OAuth configuration).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::db {
class Database;  // db/database.h
}

namespace orv::cli::cmd {

namespace credentials_cmd {
struct Add {
  static constexpr std::string_view kName = "add";
  std::string cred_type;             // any text; the four known types are the handler's to check
  std::optional<std::string> value;  // the secret, or an env var name with --from-env
  std::optional<std::string> from_env;
  std::optional<std::string> header;
  std::optional<std::string> format;
  void fields(auto& f) {
    f("cred_type", cred_type);
    f("value", value);
    f("from_env", from_env);
    f("header", header);
    f("format", format);
  }
};
struct List {
  static constexpr std::string_view kName = "list";
  void fields(auto&) {}
};
struct Remove {
  static constexpr std::string_view kName = "remove";
  std::string cred_type;
  void fields(auto& f) { f("cred_type", cred_type); }
};
struct Test {
  static constexpr std::string_view kName = "test";
  void fields(auto&) {}
};
// Every field is optional: the handler updates only what is given.
struct OAuth {
  static constexpr std::string_view kName = "o-auth";
  std::optional<std::string> auth_endpoint;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> scope;  // space-separated, kept whole
  std::optional<std::string> provider;
  void fields(auto& f) {
    f("auth_endpoint", auth_endpoint);
    f("token_endpoint", token_endpoint);
    f("client_id", client_id);
    f("client_secret", client_secret);
    f("redirect_uri", redirect_uri);
    f("scope", scope);
    f("provider", provider);
  }
};
struct Auth {
  static constexpr std::string_view kName = "auth";
  void fields(auto&) {}
};
struct DiscoverScopes {
  static constexpr std::string_view kName = "discover-scopes";
  std::optional<std::string> discovery_url;
  void fields(auto& f) { f("discovery_url", discovery_url); }
};
}  // namespace credentials_cmd
using CredentialsCommand =
    OneOf<credentials_cmd::Add, credentials_cmd::List, credentials_cmd::Remove, credentials_cmd::Test,
          credentials_cmd::OAuth, credentials_cmd::Auth, credentials_cmd::DiscoverScopes>;

// The server name comes before the sub-command on the command line.
struct Credentials {
  static constexpr std::string_view kName = "credentials";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string server;
  CredentialsCommand command;
  void fields(auto& f) {
    f("server", server);
    f.group(command);
  }
};

// Handler of `credentials` (cli/handlers/credentials.cpp): oauth::configure
// on the shared core database.
orv::Status handle(const Credentials& command, DispatchContext& context);

}  // namespace orv::cli::cmd

namespace orv::cli::oauth {

// Runs the chosen verb for the named server, which must be registered
// ("Server '<name>' not found. Connect it first with: orv-core connect
// <name> <command>" otherwise). Prints its report on standard output and
// never a credential value; a failure is returned for the "Error: " line.
Status configure(const cmd::Credentials& command, const std::shared_ptr<db::Database>& database);

}  // namespace orv::cli::oauth
