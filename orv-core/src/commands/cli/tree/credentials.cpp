// The `credentials` command: `credentials <SERVER> <COMMAND>`, managing what
// is kept for one MCP server to authenticate to it.
#include <utility>

#include "cli/parser/command.h"
#include "cli/tree/groups.h"

namespace orv::cli {

namespace {

// Appends the sub-commands to the command the caller created; the caller
// owns the command's own argument, about text and settings.
Command add_credentials_verbs(Command c) {
  // The value is not marked as required, because `--from-env` can stand in for it; the parser
  // accepts both together, or neither. `secret()` is what lets masked_words hide the value when
  // the words are logged.
  c.subcommand(
      Command("add")
          .arg(Arg::option("cred_type")
                   .default_value("api_key")
                   .help("Credential type (api_key, bearer_token, oauth_token, env_var)"))
          .arg(Arg::positional("value")
                   .secret()
                   .help("Credential value (or env var name if --from-env)"))
          .arg(Arg::option("from_env").help("Use environment variable instead of storing value"))
          .arg(Arg::option("header").help(
              "Header name (default: \"Authorization\" for bearer/oauth, \"X-API-Key\" for api_key)"))
          .arg(Arg::option("format").help("Header format (e.g., \"Bearer {token}\" or \"{key}\")"))
          .about("Add credential for server"));
  c.subcommand(Command("list").about("List credentials for server"));
  // Here cred_type is a required positional without a default, unlike the option of the same id in
  // `add`, so a removal always names its type.
  c.subcommand(Command("remove")
                   .arg(Arg::positional("cred_type").required().help("Credential type"))
                   .about("Remove credential"));
  c.subcommand(Command("test").about("Test credentials (validate they work)"));
  // None of these options has a default, so one that is left out arrives empty and can be told
  // apart from one set on purpose, as updating an existing configuration needs. The redirect URI's
  // default is part of the help text alone. Of these fields only client_secret is marked secret;
  // the client id stays readable in logs.
  c.subcommand(
      Command("o-auth")
          .arg(Arg::option("auth_endpoint").help("Authorization endpoint URL"))
          .arg(Arg::option("token_endpoint").help("Token endpoint URL"))
          .arg(Arg::option("client_id").help("OAuth client ID (optional for public clients)"))
          .arg(Arg::option("client_secret").secret().help("OAuth client secret (optional)"))
          .arg(Arg::option("redirect_uri")
                   .help("Redirect URI (default: http://localhost:8080/callback)"))
          .arg(Arg::option("scope").help("OAuth scopes (space-separated)"))
          .arg(Arg::option("provider").help("Provider name (e.g., \"figma\", \"github\")"))
          .about("Configure OAuth for server (all fields optional - updates existing config)"));
  c.subcommand(Command("auth").about("Manually trigger OAuth flow"));
  // As with the redirect URI, the fallback is described in the help and the field itself arrives
  // empty.
  c.subcommand(
      Command("discover-scopes")
          .arg(Arg::option("discovery_url")
                   .help("Base URL for discovery (defaults to authorization endpoint domain)"))
          .about("Discover available OAuth scopes from provider"));
  return c;
}

}  // namespace

void credentials_command(Command& c) {
  // The server belongs to the group and comes before the sub-command, as in `credentials github
  // list`. Once it is filled, an unknown word is reported as an extra argument rather than as an
  // unknown sub-command.
  c.arg(Arg::positional("server").required().help("Server name"));
  c = add_credentials_verbs(std::move(c));
  // `credentials github` alone is refused for want of a sub-command, while `credentials` with
  // nothing after it shows the help and exits with 2.
  c.subcommand_required();
}

}  // namespace orv::cli
