// Parsing `credentials <SERVER> <COMMAND>` into its typed value: the seven
// sub-commands, the one default, the required positional of `remove`, and
// the secrets that must never reach a log in clear.
#include <gtest/gtest.h>

#include "cli/commands/credentials.h"
#include "support/cli_tree.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;
namespace cr = cmd::credentials_cmd;

// Checks the `credentials` command from words to typed value, and that its secrets are hidden when
// the words are logged. line puts "credentials github" in front of the words of a case, and cred
// parses the result into the struct of one sub-command. The server is thus always word 1 and the
// sub-command word 2, which the masking test relies on for its positions. Refusals are matched by
// a piece of their message and help pages by the texts they contain.
Words line(std::initializer_list<const char*> rest) {
  Words w{"credentials", "github"};
  w.insert(w.end(), rest.begin(), rest.end());
  return w;
}

// Sub has to be the struct that belongs to the first word of `rest`; the pairing is made by hand
// in each call.
template <class Sub>
Sub cred(std::initializer_list<const char*> rest) {
  return subcommand<Credentials, Sub>(line(rest));
}

TEST(CredentialsTree, EachSubcommandReadsIntoItsOwnVariant) {
  struct Case {
    Words words;
    std::size_t index;  // position in CredentialsCommand
  };
  // The numbers follow the order of the alternatives in the variant, so moving one there means
  // changing this table.
  const Case cases[] = {
      {line({"add", "k"}), 0},         {line({"list"}), 1},
      {line({"remove", "api_key"}), 2}, {line({"test"}), 3},
      {line({"o-auth"}), 4},           {line({"auth"}), 5},
      {line({"discover-scopes"}), 6},
  };
  for (const auto& c : cases) {
    auto v = command<Credentials>(c.words);
    // The server is stored beside the variant, not inside it, so it has to survive whichever
    // sub-command follows.
    EXPECT_EQ(v.server, "github") << joined(c.words);
    EXPECT_EQ(v.command.index(), c.index) << joined(c.words);
  }
}

TEST(CredentialsTree, AddDefaultsTheTypeAndLeavesTheRestEmpty) {
  auto bare = cred<cr::Add>({"add"});
  EXPECT_EQ(bare.cred_type, "api_key");
  // One check for four optionals: the expression is false only when none of them holds a value.
  // `add` with nothing after it therefore parses, and the code that stores the credential has to
  // deal with the missing value.
  EXPECT_FALSE(bare.value || bare.from_env || bare.header || bare.format);

  // An env var reference needs no positional, and the parser does not ask for one.
  auto env = cred<cr::Add>({"add", "--cred-type", "env_var", "--from-env", "GITHUB_TOKEN"});
  EXPECT_EQ(env.cred_type, "env_var");
  EXPECT_EQ(env.from_env, "GITHUB_TOKEN");
  EXPECT_FALSE(env.value.has_value());

  // Any type name is let through; both value and --from-env together too.
  auto all = cred<cr::Add>({"add", "ghp_x", "--cred-type=custom", "--from-env", "T",
                                                    "--header", "X-Auth", "--format", "Bearer {token}"});
  EXPECT_EQ(all.cred_type, "custom");
  EXPECT_EQ(all.value, "ghp_x");
  EXPECT_EQ(all.from_env, "T");
  EXPECT_EQ(all.header, "X-Auth");
  EXPECT_EQ(all.format, "Bearer {token}");

  // An empty value after `=` counts as given: it replaces the default api_key with an empty
  // string.
  EXPECT_EQ(cred<cr::Add>({"add", "--cred-type="}).cred_type, "");
}

TEST(CredentialsTree, RemoveRequiresItsType) {
  EXPECT_EQ(cred<cr::Remove>({"remove", "bearer_token"}).cred_type, "bearer_token");
  expect_refused(line({"remove"}), "the following required arguments were not provided:\n  <CRED_TYPE>");
  // In `remove` the type is positional only.
  expect_refused(line({"remove", "--cred-type", "api_key"}), "unexpected argument '--cred-type' found");
}

TEST(CredentialsTree, OAuthFieldsAreOptionalAndTakenWhole) {
  auto none = cred<cr::OAuth>({"o-auth"});
  // Pointers let one loop visit the seven fields without copying them; they point into `none`,
  // which outlives the loop.
  for (const auto* f : {&none.auth_endpoint, &none.token_endpoint, &none.client_id, &none.client_secret,
                        &none.redirect_uri, &none.scope, &none.provider})
    EXPECT_FALSE(f->has_value());

  // The scope contains two spaces in a row, so the comparison below would notice any splitting and
  // joining on the way.
  auto all = cred<cr::OAuth>({"o-auth", "--auth-endpoint", "https://auth.example.com/authorize", "--token-endpoint",
            "https://auth.example.com/token", "--client-id", "cid", "--client-secret", "s3cr3t", "--redirect-uri",
            "http://localhost:9000/cb", "--scope", "repo read:user  gist", "--provider", "github"});
  EXPECT_EQ(all.auth_endpoint, "https://auth.example.com/authorize");
  EXPECT_EQ(all.token_endpoint, "https://auth.example.com/token");
  EXPECT_EQ(all.client_id, "cid");
  EXPECT_EQ(all.client_secret, "s3cr3t");
  EXPECT_EQ(all.redirect_uri, "http://localhost:9000/cb");
  EXPECT_EQ(all.scope, "repo read:user  gist");  // never split at spaces
  EXPECT_EQ(all.provider, "github");

  EXPECT_FALSE(cred<cr::DiscoverScopes>({"discover-scopes"}).discovery_url.has_value());
  EXPECT_EQ(cred<cr::DiscoverScopes>({"discover-scopes", "--discovery-url=https://x.test"})
                .discovery_url,
            "https://x.test");
}

TEST(CredentialsTree, RefusedLines) {
  struct Case {
    Words words;
    const char* needle;
  };
  // The empty line still holds "credentials github", so the first case is a server without a
  // sub-command. A `--cred-type` at the very end has no word left to take as its value, which
  // differs from `--cred-type=`, where the value is empty but present.
  const Case cases[] = {
      {line({}), "'orv-core credentials' requires a subcommand"},
      {line({"list", "extra"}), "unexpected argument 'extra' found"},
      {line({"test", "extra"}), "unexpected argument 'extra' found"},
      {line({"auth", "--scope", "x"}), "unexpected argument '--scope' found"},
      {line({"add", "--header", "A", "--header", "B"}), "the argument '--header <HEADER>' cannot be used multiple times"},
      {line({"add", "a", "b"}), "unexpected argument 'b' found"},
      {line({"add", "--cred-type"}), "a value is required for '--cred-type <CRED_TYPE>' but none was supplied"},
      // Names are whole and case-sensitive: `oauth`, `OAuth` and `o-auth` differ. With the
      // server already given, an unknown word is an extra argument.
      {line({"oauth"}), "unexpected argument 'oauth' found"},
      {line({"OAuth"}), "unexpected argument 'OAuth' found"},
      {line({"discover"}), "unexpected argument 'discover' found"},
      {line({"add", "--value", "k"}), "unexpected argument '--value' found"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);

  // Called bare, the group shows its help on the error stream.
  ParseResult bare = parse({"credentials"});
  // Without even a server the result is help rather than a refusal, unlike the first case of the
  // table.
  EXPECT_EQ(bare.kind, Kind::BareHelp);
  EXPECT_EQ(bare.exit_code(), 2);
}

TEST(CredentialsTree, SecretsAreMaskedInLogs) {
  struct Case {
    Words words;
    const char* secret;
    // Counted from 0 over the whole line. In `credentials github add --header X-Key <secret>` the
    // secret is word 5; in `--client-secret=<secret>` the option and its value share word 3.
    std::size_t at;  // the word that holds it
  };
  const Case cases[] = {
      {line({"add", "ghp_live_0123456789"}), "ghp_live_0123456789", 3},
      {line({"add", "--header", "X-Key", "ghp_live_0123456789"}), "ghp_live_0123456789", 5},
      {line({"o-auth", "--client-secret", "cs_live_0123456789"}), "cs_live_0123456789", 4},
      {line({"o-auth", "--client-secret=cs_live_0123456789"}), "cs_live_0123456789", 3},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.words);
    // masked_words works from the parse result, so the line has to match before its masking can be
    // judged.
    ASSERT_EQ(r.kind, Kind::Matched) << r.output;
    auto shown = masked_words(c.words, r);
    // The loop below compares words by position, which needs one shown word for each given word.
    ASSERT_EQ(shown.size(), c.words.size());
    // The secret is looked for in every shown word, not just at its own place, and as a substring,
    // so an attached value is covered too.
    for (const auto& w : shown) EXPECT_EQ(w.find(c.secret), std::string::npos) << joined(c.words);
    // Only the secret word changes; the server, the verb and the option names stay readable.
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i == c.at) continue;
      EXPECT_EQ(shown[i], c.words[i]) << joined(c.words);
    }
    EXPECT_NE(shown[c.at], c.words[c.at]);
  }
  // Puts a public and a secret option on one line: the client id is word 4 and must stay as typed,
  // while word 5 holds both the option name and the secret.
  ParseResult r = parse(line({"o-auth", "--client-id", "public-client", "--client-secret=x0123456789"}));
  ASSERT_EQ(r.kind, Kind::Matched);
  // The words must be the same as those parsed into r, since the result describes that line.
  auto shown = masked_words(line({"o-auth", "--client-id", "public-client", "--client-secret=x0123456789"}), r);
  EXPECT_EQ(shown[4], "public-client");
  // With an attached value only the part after `=` is hidden, so the log still tells which option
  // was used.
  EXPECT_TRUE(shown[5].starts_with("--client-secret=")) << shown[5];
}

TEST(CredentialsTree, HelpTexts) {
  std::string group = help_of({"credentials", "--help"});
  EXPECT_TRUE(group.starts_with("Manage server credentials (API keys, tokens, etc.)")) << group;
  EXPECT_NE(group.find("Usage: orv-core credentials <SERVER> <COMMAND>"), std::string::npos) << group;
  // Listed in declaration order with their abouts.
  std::size_t at = 0;
  // The search moves forward from each hit, which also keeps similar names apart: by the time
  // "auth" is looked for, the search already stands past the "o-auth" row's name and cannot match
  // inside it.
  for (const char* row : {"add", "Add credential for server", "list", "List credentials for server", "remove",
                          "Remove credential", "test", "Test credentials (validate they work)", "o-auth",
                          "Configure OAuth for server (all fields optional - updates existing config)", "auth",
                          "Manually trigger OAuth flow", "discover-scopes",
                          "Discover available OAuth scopes from provider"}) {
    auto next = group.find(row, at);
    ASSERT_NE(next, std::string::npos) << row << "\n" << group;
    at = next;
  }

  std::string add = help_of(line({"add", "--help"}));
  // The square brackets of `[VALUE]` mark an optional positional, in contrast to the `<SERVER>` of
  // the usage line.
  for (const char* text : {"Credential type (api_key, bearer_token, oauth_token, env_var) [default: api_key]",
                           "Credential value (or env var name if --from-env)",
                           "Header name (default: \"Authorization\" for bearer/oauth, \"X-API-Key\" for api_key)",
                           "Header format (e.g., \"Bearer {token}\" or \"{key}\")", "[VALUE]"})
    EXPECT_NE(add.find(text), std::string::npos) << text << "\n" << add;

  std::string oauth = help_of(line({"o-auth", "-h"}));
  // The redirect default is written in round brackets as part of the help text. It is not the
  // `[default: ...]` the parser adds, so the check below can still find no default for `o-auth`.
  for (const char* text : {"--client-secret <CLIENT_SECRET>", "OAuth client secret (optional)",
                           "Redirect URI (default: http://localhost:8080/callback)",
                           "Provider name (e.g., \"figma\", \"github\")", "OAuth scopes (space-separated)"})
    EXPECT_NE(oauth.find(text), std::string::npos) << text << "\n" << oauth;

  // api_key is the only default of the tree.
  for (const char* sub : {"remove", "o-auth", "discover-scopes", "list", "test", "auth"})
    EXPECT_EQ(help_of(line({sub, "--help"})).find("[default:"), std::string::npos) << sub;
  // The angle brackets show that the type is required here, and the line break that no default
  // follows it.
  EXPECT_NE(help_of(line({"remove", "--help"})).find("<CRED_TYPE>  Credential type\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::cli
