// `credentials <SERVER> <verb>` through the built orv-core in a temporary
// project: the stored rows of `add` (sealed at rest), the listings of `list`
// and `test` (never a value), `remove`, the merge of `o-auth`, the
// interactive `auth` against the OAuth provider stand-in (through the
// loopback listener and with a pasted code) and `discover-scopes`.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "support/browser_stub.h"
#include "support/free_port.h"
#include "support/oauth_provider_standin.h"
#include "support/server_commands.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::EnvList;
using testing::OAuthProviderStandin;
using testing::RunResult;
using testing::Strings;

// Both placeholders take the same server name, filled in by with_name.
constexpr const char* kNotFound =
    "Error: Server '{}' not found. Connect it first with: orv-core connect {} <command>\n";

std::string with_name(std::string text, const std::string& name) {
  // The search resumes behind the inserted name, so a name that itself contains "{}" is not
  // expanded again and the loop ends. With "Weather", the first placeholder is at 15 and the next
  // search starts at 22.
  for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + name.size()))
    text.replace(at, 2, name);
  return text;
}

// Each test starts with one registered server, "weather", runs the built program in the fixture's
// directory and then checks exit code, both output streams and the rows read through the fixture's
// database connection.
class CredentialsCommand : public testing::ServerCommandsTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns only from that function. This wrapper stops
    // here as well, so the server is not added to a half-prepared project.
    ASSERT_NO_FATAL_FAILURE(ServerCommandsTest::SetUp());
    weather_ = add("weather", "node", {"weather.js"});
  }

  // `orv-core credentials weather <args>`.
  RunResult creds(const Strings& args, const EnvList& env = {}, std::string input = {}) {
    // This path has no time limit. Tests that reach the interactive flow call run_in_project
    // directly with time_limited set.
    return run_in_project(with_weather(args), env, std::move(input));
  }
  RunResult run_in_project(const Strings& args, const EnvList& env = {}, std::string input = {},
                           bool time_limited = false) {
    auto options = testing::in_project(dir_.path());
    // The caller's variables go behind those of in_project, which stay in the list.
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = std::move(input);
    // The limited form runs timeout as the program and passes the real binary as its argument.
    // After 60 seconds timeout sends TERM, and KILL five seconds later if the process is still
    // there; its exit code is then not 0 or 1, so the tests' code checks fail instead of hanging.
    if (!time_limited) return testing::run_orv(args, options);
    // A flow that never gets its code would wait five minutes; a minute is plenty here.
    Strings limited = {"--kill-after=5", "60", testing::orv_core_binary().string()};
    // The program's own arguments must come last, because timeout takes everything behind the
    // binary's path as that command's arguments.
    limited.insert(limited.end(), args.begin(), args.end());
    options.program = "/usr/bin/timeout";
    return testing::run_orv(limited, options);
  }
  static Strings with_weather(const Strings& args) {
    Strings full = {"credentials", "weather"};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }

  // The plaintext of a stored "enc:v2:" value under the project's key file
  // (its first line that is neither empty nor a comment).
  std::optional<std::string> unsealed(const std::string& stored) {
    std::ifstream in(dir_.path() / ".orv" / "credential.key");
    std::string hex;
    // The empty body is intended: the condition does the reading and stops with the first usable
    // line in hex. If the key file is missing, hex stays empty and the length check below returns
    // nullopt.
    while (std::getline(in, hex) && (hex.empty() || hex.front() == '#')) {
    }
    // Two hex digits make one byte, so 64 digits are 32 bytes. Byte i comes from digits 2*i and
    // 2*i+1; for i = 3 these are digits 6 and 7, and "0a" there gives 10.
    if (hex.size() != 64) return std::nullopt;
    credential_crypto::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // Callers compare the returned optional with the expected plaintext, so a value that cannot be
    // opened shows up as a mismatch.
    return credential_crypto::open_sealed(stored, "enc:v2:", key);
  }

  // "type|source|header|format|env var" of each credential row, NULL as "NULL".
  Strings credential_rows() {
    // In SQL one NULL operand makes the whole || chain NULL, so each nullable column is wrapped in
    // IFNULL. Ordering by id gives the rows in the order they were inserted, which the tests rely
    // on when comparing whole lists.
    return rows(
        "SELECT credential_type || '|' || source || '|' || IFNULL(header_name, 'NULL') || '|' || "
        "IFNULL(header_format, 'NULL') || '|' || IFNULL(env_var_name, 'NULL') FROM server_credentials "
        "ORDER BY id");
  }
  // The type is put into the SQL unescaped, so it must not contain a single quote. The query does
  // not filter by server; that is enough because the tests store credentials for "weather" alone.
  std::string stored_value(const std::string& type) {
    return row("SELECT IFNULL(credential_value, 'NULL') FROM server_credentials WHERE credential_type = '" +
               type + "'");
  }
  // "auth|token|client id|redirect|scope|provider" of the OAuth row.
  std::string oauth_row() {
    // There is no WHERE clause, so this is meaningful only while a single configuration row
    // exists.
    return row(
        "SELECT authorization_endpoint || '|' || token_endpoint || '|' || IFNULL(client_id, 'NULL') || "
        "'|' || redirect_uri || '|' || IFNULL(scope, 'NULL') || '|' || IFNULL(provider_name, 'NULL') "
        "FROM oauth_configs");
  }

  // A folder holding `xdg-open` with `body`, for the front of PATH.
  EnvList browser_stub(const std::string& body) {
    return {{"PATH", testing::browser_stub_path(dir_.path() / "stub-bin", body)}};
  }

  // The id of the registered server, needed for rows that tests insert or count by SQL instead of
  // through the program.
  std::int64_t weather_ = 0;
};

TEST_F(CredentialsCommand, UnregisteredServerFailsEveryVerbAndTouchesNothing) {
  // Each verb gets the arguments it requires, so the failure comes from the server lookup and not
  // from the command line. The discovery URL would otherwise lead to a network request.
  const std::vector<Strings> verbs = {
      {"add", "v"}, {"list"}, {"remove", "api_key"}, {"test"}, {"o-auth", "--auth-endpoint", "a", "--token-endpoint", "t"},
      {"auth"}, {"discover-scopes", "--discovery-url", "http://127.0.0.1:9"}};
  for (const auto& verb : verbs) {
    Strings args = {"credentials", "Weather"};  // names match exactly
    args.insert(args.end(), verb.begin(), verb.end());
    const RunResult r = run_in_project(args);
    EXPECT_EQ(r.code, 1) << verb[0];
    // Nothing on standard output means the lookup comes before progress lines such as the one
    // discover-scopes prints.
    EXPECT_EQ(r.out, "") << verb[0];
    EXPECT_EQ(r.err, with_name(kNotFound, "Weather")) << verb[0];
  }
  EXPECT_EQ(row("SELECT COUNT(*) FROM server_credentials"), "0");
  EXPECT_EQ(row("SELECT COUNT(*) FROM oauth_configs"), "0");
}

TEST_F(CredentialsCommand, AddStoresHeaderDefaultsAndSealsTheValue) {
  struct Case {
    Strings args;
    std::string row;                    // as credential_rows() shows it
    std::optional<std::string> value;   // the plaintext stored, none for an env credential
    std::string out;
  };
  // The expected rows show how the header is chosen: api_key gets X-API-Key without a format,
  // bearer_token gets Authorization with "Bearer {token}", and other types get Authorization
  // without a format. Explicit --header and --format replace these, and "{key}" is stored as
  // written.
  const std::vector<Case> cases = {
      {{"add", "sk-live-111"}, "api_key|database|X-API-Key|NULL|NULL", "sk-live-111",
       "✅ Credential saved: api_key (stored in database)\n"},
      {{"add", "--cred-type", "bearer_token", "tok-222"}, "bearer_token|database|Authorization|Bearer {token}|NULL",
       "tok-222", "✅ Credential saved: bearer_token (stored in database)\n"},
      {{"add", "--cred-type", "oauth_token", "--header", "X-Token", "--format", "{key}", "tok-333"},
       "oauth_token|database|X-Token|{key}|NULL", "tok-333", "✅ Credential saved: oauth_token (stored in database)\n"},
      // Types match exactly: these take the catch-all row.
      {{"add", "--cred-type", "Bearer_Token", "tok-444"}, "Bearer_Token|database|Authorization|NULL|NULL", "tok-444",
       "✅ Credential saved: Bearer_Token (stored in database)\n"},
      {{"add", "--cred-type", "env_var", " padded "}, "env_var|database|Authorization|NULL|NULL", " padded ",
       "✅ Credential saved: env_var (stored in database)\n"},
      // A variable name wins over a value beside it, which is dropped.
      {{"add", "--cred-type", "custom", "ignored-555", "--from-env", "WEATHER_KEY"},
       "custom|env|Authorization|NULL|WEATHER_KEY", std::nullopt,
       "✅ Credential saved: custom (using environment variable: WEATHER_KEY)\n"
       "💡 Make sure WEATHER_KEY is set in your .env file\n"},
  };
  // Each case uses a different type, so each adds a row instead of replacing one, and the list
  // grows in the same order as the ids.
  Strings expected_rows;
  for (const auto& c : cases) {
    const RunResult r = creds(c.args);
    ASSERT_EQ(r.code, 0) << c.row << "\n" << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.value) {
      // Both streams are joined so that a value printed on either one is found.
      EXPECT_EQ((r.out + r.err).find(*c.value), std::string::npos) << "value echoed";
    }
    expected_rows.push_back(c.row);
    // The type is the part of the row before the first bar: "api_key|database|..." gives
    // "api_key".
    const std::string type = c.row.substr(0, c.row.find('|'));
    const std::string stored = stored_value(type);
    if (c.value) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      EXPECT_EQ(stored.rfind("enc:v2:", 0), 0u) << type;
      // This comparison also shows that " padded " keeps its spaces through sealing and opening.
      EXPECT_EQ(unsealed(stored), c.value) << type;
    } else {
      EXPECT_EQ(stored, "NULL");
    }
  }
  EXPECT_EQ(credential_rows(), expected_rows);
  // Counting under the server's id with no expiry must give all six cases, so no row went to
  // another server or got an expiry.
  EXPECT_EQ(row("SELECT COUNT(*) FROM server_credentials WHERE server_id = " + std::to_string(weather_) +
                " AND expires_at IS NULL"),
            std::to_string(cases.size()));
}

TEST_F(CredentialsCommand, AddTwiceReplacesAndNeedsAValueOrVariable) {
  ASSERT_EQ(creds({"add", "first-value"}).code, 0);
  ASSERT_EQ(creds({"add", "second-value", "--header", "X-Other"}).code, 0);
  // One row remains for the type, with the second call's header.
  EXPECT_EQ(credential_rows(), (Strings{"api_key|database|X-Other|NULL|NULL"}));
  EXPECT_EQ(unsealed(stored_value("api_key")), "second-value");

  // From a value to a variable: the value goes with the replaced row.
  ASSERT_EQ(creds({"add", "--from-env", "API_VAR"}).code, 0);
  // The header is back at the type's default: the replacement is built from the new call alone and
  // does not inherit X-Other.
  EXPECT_EQ(credential_rows(), (Strings{"api_key|env|X-API-Key|NULL|API_VAR"}));
  EXPECT_EQ(stored_value("api_key"), "NULL");

  const RunResult r = creds({"add", "--cred-type", "bearer_token"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: Either --from-env <env_var> or <value> must be provided\n");
  // The refused bearer_token left no partial row, so only the api_key one is there.
  EXPECT_EQ(credential_rows().size(), 1u);
}

TEST_F(CredentialsCommand, ListShowsTypesSourcesAndHeadersButNoValue) {
  const std::string none = "No credentials configured for server 'weather'\n";
  // Without credentials both verbs print the same single line.
  EXPECT_EQ(creds({"list"}).out, none);
  EXPECT_EQ(creds({"test"}).out, none);

  ASSERT_EQ(creds({"add", "sk-list-secret"}).code, 0);
  ASSERT_EQ(creds({"add", "--cred-type", "bearer_token", "--from-env", "WEATHER_TOKEN"}).code, 0);
  // What the OAuth flow stores: no header name of its own.
  testing::exec(*db_, "INSERT INTO server_credentials (server_id, credential_type, credential_value, source) VALUES (" +
                          std::to_string(weather_) + ", 'oauth_access_token', 'plain-oauth-token', 'oauth')");
  const RunResult r = creds({"list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The variable line appears only for the env credential, and the header line only where a header
  // name is stored. The OAuth row was inserted without one, so it has just its heading.
  EXPECT_EQ(r.out,
            "Credentials for server 'weather':\n"
            "  • api_key (database)\n"
            "    └─ Header: X-API-Key\n"
            "  • bearer_token (env)\n"
            "    └─ Environment variable: WEATHER_TOKEN\n"
            "    └─ Header: Authorization\n"
            "  • oauth_access_token (oauth)\n");
  // The OAuth value was stored unsealed, so printing the column would reveal it as is; the
  // "enc:v2:" entry catches a sealed value being printed.
  for (const std::string secret : {"sk-list-secret", "plain-oauth-token", "enc:v2:"})
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
}

TEST_F(CredentialsCommand, RemoveDeletesOneTypeAndIsQuietAboutAMissingOne) {
  ASSERT_EQ(creds({"add", "k"}).code, 0);
  ASSERT_EQ(creds({"add", "--cred-type", "bearer_token", "t"}).code, 0);

  // This type was not added, yet the answer is the usual success with code 0. Only the row count
  // shows that nothing was deleted.
  RunResult r = creds({"remove", "oauth_token"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✅ Removed credential: oauth_token\n");
  EXPECT_EQ(credential_rows().size(), 2u);

  r = creds({"remove", "api_key"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "✅ Removed credential: api_key\n");
  // The surviving row is compared in full, so removing one type must leave the other's fields
  // alone.
  EXPECT_EQ(credential_rows(), (Strings{"bearer_token|database|Authorization|Bearer {token}|NULL"}));
}

TEST_F(CredentialsCommand, TestReportsPresenceAndUnreadableValuesWithoutShowingThem) {
  ASSERT_EQ(creds({"add", "--cred-type", "env_empty", "--from-env", "EMPTY_VAR"}).code, 0);
  ASSERT_EQ(creds({"add", "--cred-type", "env_unset", "--from-env", "UNSET_VAR"}).code, 0);
  ASSERT_EQ(creds({"add", "--cred-type", "env_dotenv", "--from-env", "DOTENV_VAR"}).code, 0);
  testing::exec(*db_, "INSERT INTO server_credentials (server_id, credential_type, source) VALUES (" +
                          std::to_string(weather_) + ", 'env_unnamed', 'env')");
  // A stored value made up only of whitespace is accepted by add but reported as missing by test.
  ASSERT_EQ(creds({"add", "--cred-type", "spaces", " \t "}).code, 0);
  ASSERT_EQ(creds({"add", "--cred-type", "filled", "test-secret-value"}).code, 0);
  ASSERT_EQ(creds({"add", "--cred-type", "broken", "broken-secret"}).code, 0);
  // Another nonce: the tag no longer checks out under the install key.
  const std::string sealed = stored_value("broken");
  // The edit below cuts at a fixed position, so the prefix has to be there first. "enc:v2:" is 7
  // characters and the replacement 16, together 23; substr counts from 1, so 24 is the first
  // character kept and the length does not change.
  ASSERT_EQ(sealed.rfind("enc:v2:", 0), 0u);
  testing::exec(*db_, "UPDATE server_credentials SET credential_value = 'enc:v2:AAAAAAAAAAAAAAAA' || "
                      "substr(credential_value, 24) WHERE credential_type = 'broken'");
  // Guards the setup: if the update had changed nothing, the value would still open and the case
  // would prove nothing.
  ASSERT_NE(stored_value("broken"), sealed);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program reads it.
  std::ofstream(dir_.path() / ".env") << "DOTENV_VAR=from-dotenv\n";

  // EMPTY_VAR is set to the empty text and must count as present, while UNSET_VAR has no value at
  // all and must be missing. DOTENV_VAR has none either, which leaves the .env file as its only
  // source.
  const RunResult r = creds({"test"}, {{"EMPTY_VAR", ""}, {"UNSET_VAR", std::nullopt}, {"DOTENV_VAR", std::nullopt}});
  ASSERT_EQ(r.code, 0) << r.err;
  // The closing count covers unreadable values only: three entries are missing here, but the one
  // that needs re-entry is "broken". Neither kind changes the exit code.
  EXPECT_EQ(r.out,
            "Credentials for server 'weather' (readable-and-present, NOT a live connection test):\n"
            "  • env_empty: ✅ present\n"
            "  • env_unset: ❌ missing\n"
            "  • env_dotenv: ✅ present\n"
            "  • env_unnamed: ❌ missing\n"
            "  • spaces: ❌ missing\n"
            "  • filled: ✅ present\n"
            "  • broken: 🔑 unreadable — encrypted with this install's credential key, which is missing or "
            "has changed (.orv/credential.key)\n"
            "\n"
            "1 credential(s) must be re-entered — reconnect this server from the Console.\n");
  for (const std::string secret : {"test-secret-value", "broken-secret", "from-dotenv"})
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
}

TEST_F(CredentialsCommand, OAuthMergesOptionsIntoTheStoredConfiguration) {
  // A call that names neither endpoint must fail without leaving a half-filled row for later calls
  // to merge into.
  RunResult r = creds({"o-auth", "--client-id", "cid"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: OAuth configuration incomplete. Required: --auth-endpoint and --token-endpoint\n");
  EXPECT_EQ(row("SELECT COUNT(*) FROM oauth_configs"), "0");

  const std::string hint = "💡 Run 'orv-core credentials weather auth' to start OAuth flow\n";
  r = creds({"o-auth", "--auth-endpoint", "https://auth.example/authorize", "--token-endpoint",
             "https://auth.example/token", "--scope", "read write", "--client-secret", "oauth-secret-9"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✅ OAuth configuration saved for server 'weather'\n   Scope: read write\n" + hint);
  // With no client id or provider given, those columns are NULL, while the redirect falls back to
  // the local callback address.
  EXPECT_EQ(oauth_row(),
            "https://auth.example/authorize|https://auth.example/token|NULL|http://localhost:8080/callback|"
            "read write|NULL");
  const std::string secret = row("SELECT client_secret FROM oauth_configs");
  EXPECT_EQ(secret.rfind("enc:v2:", 0), 0u);
  EXPECT_EQ(unsealed(secret), "oauth-secret-9");

  // A later call changes only what it names; the sealed secret survives the re-save.
  r = creds({"o-auth", "--client-id", "cid", "--provider", "figma", "--redirect-uri", "urn:ietf:wg:oauth:2.0:oob"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✅ OAuth configuration saved for server 'weather'\n   Scope: read write\n" + hint);
  EXPECT_EQ(oauth_row(),
            "https://auth.example/authorize|https://auth.example/token|cid|urn:ietf:wg:oauth:2.0:oob|read write|figma");
  // The plaintext is compared, not the sealed text, so the test holds whether the secret is copied
  // or sealed afresh. Sealing the sealed text a second time would fail here.
  EXPECT_EQ(unsealed(row("SELECT client_secret FROM oauth_configs")), "oauth-secret-9");

  // A blank scope clears it; another is kept untrimmed.
  r = creds({"o-auth", "--scope", "  "});
  ASSERT_EQ(r.code, 0) << r.err;
  // With the scope cleared, the confirmation drops its Scope line altogether.
  EXPECT_EQ(r.out, "✅ OAuth configuration saved for server 'weather'\n" + hint);
  EXPECT_EQ(row("SELECT IFNULL(scope, 'NULL') FROM oauth_configs"), "NULL");
  r = creds({"o-auth", "--scope", " mcp:tools "});
  // Of the two spaces after "Scope:", one belongs to the message and one to the value, whose
  // trailing space also shows before the line break.
  EXPECT_EQ(r.out, "✅ OAuth configuration saved for server 'weather'\n   Scope:  mcp:tools \n" + hint);
  EXPECT_EQ(row("SELECT scope FROM oauth_configs"), " mcp:tools ");

  // An endpoint set to the empty text is as good as none.
  r = creds({"o-auth", "--token-endpoint", ""});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: OAuth configuration incomplete. Required: --auth-endpoint and --token-endpoint\n");
  // The refused call must leave the stored endpoint alone, so the check for completeness comes
  // before the write.
  EXPECT_EQ(row("SELECT token_endpoint FROM oauth_configs"), "https://auth.example/token");
  EXPECT_EQ((r.out + r.err).find("oauth-secret-9"), std::string::npos);
}

TEST_F(CredentialsCommand, AuthNeedsAConfigurationAndAClientId) {
  // The unlimited helper will do here, because the command fails before it waits for anything.
  RunResult r = creds({"auth"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: OAuth not configured for server 'weather'. Configure it first with 'orv-core credentials "
            "weather o-auth'\n");

  OAuthProviderStandin provider;
  ASSERT_EQ(creds({"o-auth", "--auth-endpoint", provider.authorization_endpoint(), "--token-endpoint",
                   provider.token_endpoint()})
                .code,
            0);
  // The stub browser exits at once, so no real one opens even if the flow gets that far, and the
  // time limit ends a run that would wait for a code.
  r = run_in_project(with_weather({"auth"}), browser_stub("exit 0\n"), {}, true);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: Client ID is required for OAuth flow. If using DCR, call register_dynamic_client() first.\n");
  // The client id is checked before the provider is contacted at all.
  EXPECT_TRUE(provider.requests().empty());  // no discovery, no registration
  EXPECT_EQ(credential_rows(), Strings{});
}

TEST_F(CredentialsCommand, AuthCompletesThroughTheLoopbackListener) {
  OAuthProviderStandin provider;
  // The redirect is part of the stored configuration, so the port has to be picked before the
  // program starts listening on it.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/callback";
  ASSERT_EQ(creds({"o-auth", "--auth-endpoint", provider.authorization_endpoint(), "--token-endpoint",
                   provider.token_endpoint(), "--client-id", "weather-app", "--redirect-uri", redirect})
                .code,
            0);
  // The "browser" follows the provider's redirect to the listener, which may
  // not be bound yet when it starts.
  const EnvList stub = browser_stub(
      "exec curl -sL --noproxy '*' --max-time 20 --retry 15 --retry-connrefused --retry-delay 1 \"$1\" "
      ">/dev/null\n");
  // The stub gets the authorization address as its first argument and curl's -L takes it on to the
  // callback. Up to 15 retries one second apart fit well inside the 60-second limit switched on by
  // the last argument.
  const RunResult r = run_in_project(with_weather({"auth"}), stub, {}, true);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(testing::has_lines_in_order(r.out, {"🔐 Starting OAuth flow...", "🔄 Exchanging authorization code for token...",
                                                  "✅ OAuth authentication completed for server 'weather'"}));
  // Picks out the last line. The search starts at size - 2, in front of the final line break, so
  // it finds the one before: for "a\nb\n" it starts at 2, finds 1, and the text from 2 on is
  // "b\n".
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            "✅ OAuth authentication completed for server 'weather'\n");

  const auto tokens = provider.token_requests();
  // One authorization code allows one exchange, so a second token request would be wrong even if
  // the login succeeded.
  ASSERT_EQ(tokens.size(), 1u);
  const auto form = tokens[0].form();
  EXPECT_EQ(form.at("code"), provider.last_code());
  // OAuth requires the redirect address in the token request to match the one used for
  // authorization.
  EXPECT_EQ(form.at("redirect_uri"), redirect);
  // The two tokens are stored sealed as separate credential types, next to those written by add.
  EXPECT_EQ(unsealed(stored_value("oauth_access_token")), provider.last_access_token());
  EXPECT_EQ(unsealed(stored_value("oauth_refresh_token")), provider.last_refresh_token());
  for (const std::string& secret : {provider.last_access_token(), provider.last_refresh_token()})
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
}

TEST_F(CredentialsCommand, AuthTakesAPastedCodeForAnOutOfBandRedirect) {
  OAuthProviderStandin provider;
  ASSERT_EQ(creds({"o-auth", "--auth-endpoint", provider.authorization_endpoint(), "--token-endpoint",
                   provider.token_endpoint(), "--client-id", "weather-app", "--redirect-uri",
                   "urn:ietf:wg:oauth:2.0:oob"})
                .code,
            0);
  // The person reads the code off the provider's page and pastes it, spaces and all.
  const RunResult r = run_in_project(with_weather({"auth"}), browser_stub("exit 0\n"), "  pasted-code-7  \n", true);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The prompt goes to standard output even though the input is not a terminal.
  EXPECT_NE(r.out.find("   Authorization code: "), std::string::npos);
  EXPECT_TRUE(testing::has_lines_in_order(r.out, {"✅ OAuth authentication completed for server 'weather'"}));

  const auto tokens = provider.token_requests();
  ASSERT_EQ(tokens.size(), 1u);
  // The spaces around the pasted code and the line break are removed before it is sent.
  EXPECT_EQ(tokens[0].form().at("code"), "pasted-code-7");
  // The out-of-band address is sent in the exchange as well, although no redirect took place.
  EXPECT_EQ(tokens[0].form().at("redirect_uri"), "urn:ietf:wg:oauth:2.0:oob");
  EXPECT_TRUE(provider.authorize_requests().empty());  // nothing listened for a redirect
  EXPECT_EQ(unsealed(stored_value("oauth_access_token")), provider.last_access_token());
}

TEST_F(CredentialsCommand, DiscoverScopesReadsTheProviderOnItsPort) {
  OAuthProviderStandin provider;
  provider.set_scopes_supported({"read", "write"});
  // The stored endpoint has a path and a query, so the expected output below shows that only its
  // scheme, host and port are kept for discovery.
  ASSERT_EQ(creds({"o-auth", "--auth-endpoint", provider.base() + "/oauth/authorize?prompt=consent",
                   "--token-endpoint", provider.token_endpoint(), "--client-id", "cid", "--client-secret",
                   "discover-secret"})
                .code,
            0);
  const RunResult r = creds({"discover-scopes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "🔍 Discovering OAuth scopes from: " + provider.base() +
                       "\n"
                       "✅ Available OAuth scopes:\n"
                       "   - read\n"
                       "   - write\n"
                       "\n"
                       "💡 Use: orv-core credentials weather o-auth --scope \"read write\"\n");
  const auto requests = provider.requests();
  // A single request means the first well-known address was enough and no token endpoint was
  // called.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/.well-known/oauth-authorization-server");
  // A client secret is configured, but discovery is anonymous: it must appear neither as a header
  // nor in the body.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].body.find("discover-secret"), std::string::npos);
}

TEST_F(CredentialsCommand, DiscoverScopesReadsTheMetadataDocument) {
  OAuthProviderStandin provider;
  struct Case {
    std::string name;
    OAuthProviderStandin::Answer answer;
    int code;
    std::string out_after_first_line;
    std::string err;
  };
  // Only text entries of scopes_supported count: {1, 2} leaves none and gives a warning, while
  // "a", 1, null, "b c" leaves two, joined with spaces in the hint as "a b c". A missing or
  // non-array member prints the whole document, with keys sorted because nlohmann::json keeps
  // objects ordered. These cases exit with 0; an HTTP error status exits with 1 and quotes the
  // body, so an empty body leaves " - " at the end.
  const std::vector<Case> cases = {
      {"numbers only", OAuthProviderStandin::json_answer(200, {{"scopes_supported", {1, 2}}}), 0,
       "⚠️  No scopes found in discovery metadata\n", ""},
      {"mixed", OAuthProviderStandin::json_answer(200, {{"scopes_supported", {"a", 1, nullptr, "b c"}}}), 0,
       "✅ Available OAuth scopes:\n   - a\n   - b c\n\n💡 Use: orv-core credentials weather o-auth --scope \"a b c\"\n",
       ""},
      {"no member", OAuthProviderStandin::json_answer(200, {{"issuer", "x"}, {"a", nlohmann::json::array({1})}}), 0,
       "⚠️  No 'scopes_supported' field found in discovery metadata\n   Full metadata:\n"
       "{\n  \"a\": [\n    1\n  ],\n  \"issuer\": \"x\"\n}\n",
       ""},
      {"not an array", OAuthProviderStandin::json_answer(200, {{"scopes_supported", "read"}}), 0,
       "⚠️  No 'scopes_supported' field found in discovery metadata\n   Full metadata:\n"
       "{\n  \"scopes_supported\": \"read\"\n}\n",
       ""},
      {"not an object", OAuthProviderStandin::json_answer(200, nlohmann::json::array({"read"})), 0,
       "⚠️  No 'scopes_supported' field found in discovery metadata\n   Full metadata:\n[\n  \"read\"\n]\n", ""},
      {"error status", OAuthProviderStandin::text_answer(404, "no metadata here"), 1, "",
       "Error: Discovery endpoint returned error: 404 Not Found - no metadata here\n"},
      {"server error", OAuthProviderStandin::text_answer(503, ""), 1, "",
       "Error: Discovery endpoint returned error: 503 Service Unavailable - \n"},
  };
  // Every trailing slash goes before the well-known path is appended.
  const std::string url = provider.base() + "///";
  for (const auto& c : cases) {
    // The provider is shared by all cases, so its record is emptied first; otherwise the count of
    // one below would include earlier requests.
    provider.clear_requests();
    provider.set_metadata_answer(c.answer);
    const RunResult r = creds({"discover-scopes", "--discovery-url", url});
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
    // The message repeats the address as typed, with its three slashes, while the request target
    // further down shows that they were removed for the fetch.
    EXPECT_EQ(r.out, "🔍 Discovering OAuth scopes from: " + url + "\n" + c.out_after_first_line) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].target, "/.well-known/oauth-authorization-server") << c.name;
  }
  // Discovery by address works without a stored configuration and must not create one.
  EXPECT_EQ(row("SELECT COUNT(*) FROM oauth_configs"), "0");  // nothing saved

  // A success status with a body that is not JSON takes a path of its own: it is an error, unlike
  // valid JSON without scopes.
  provider.set_metadata_answer(OAuthProviderStandin::text_answer(200, "<html>not json</html>"));
  const RunResult r = creds({"discover-scopes", "--discovery-url", provider.base()});
  EXPECT_EQ(r.code, 1);
  // Only the start of the message is fixed, since the rest is the parser's own wording.
  EXPECT_EQ(r.err.rfind("Error: Failed to parse discovery metadata: ", 0), 0u) << r.err;
}

TEST_F(CredentialsCommand, DiscoverScopesFailures) {
  RunResult r = creds({"discover-scopes"});
  EXPECT_EQ(r.code, 1);
  // Without a configuration or an address there is nothing to announce, so the progress line must
  // not appear.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: OAuth not configured for server 'weather'. Either configure it first or provide "
            "--discovery-url\n");

  // Nothing listens on the port.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  r = creds({"discover-scopes", "--discovery-url", closed});
  EXPECT_EQ(r.code, 1);
  // Here the address is known, so the progress line is printed before the fetch fails.
  EXPECT_EQ(r.out, "🔍 Discovering OAuth scopes from: " + closed + "\n");
  EXPECT_EQ(r.err.rfind("Error: Failed to fetch discovery metadata: ", 0), 0u) << r.err;

  // o-auth checks only that the endpoints are not empty, so text that is no address gets stored
  // and the error appears when discover-scopes takes it apart.
  ASSERT_EQ(creds({"o-auth", "--auth-endpoint", "not a url", "--token-endpoint", "t"}).code, 0);
  r = creds({"discover-scopes"});
  EXPECT_EQ(r.code, 1);
  // The address is parsed before the progress line is printed, so standard output stays empty,
  // unlike in the failed fetch above.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: Invalid authorization endpoint URL: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace orv
