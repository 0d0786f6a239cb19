// The credential header builder against a real orv-core.db: which rows
// become which headers, what reaches standard error with and without DEBUG,
// and the project's .env seen by environment-sourced credentials.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/credentials.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/http_connection.h"
#include "support/core_db.h"
#include "support/scoped_env.h"

namespace orv::mcp_client {
namespace {

using Headers = std::map<std::string, std::string>;

// Builds a row in memory, so the header rules can be tested without a database. The fixed
// server_id of 7 reappears in the expected warning text below. env_var_name and expires_at are
// left untouched, so these rows exercise stored values rather than environment lookups or expiry.
db::ServerCredential row(std::string type, std::optional<std::string> value, std::string source = "database",
                         std::optional<std::string> header = std::nullopt,
                         std::optional<std::string> format = std::nullopt) {
  db::ServerCredential c;
  c.server_id = 7;
  c.credential_type = std::move(type);
  c.credential_value = std::move(value);
  c.source = std::move(source);
  c.header_name = std::move(header);
  c.header_format = std::move(format);
  return c;
}

// Runs the row-to-header rules as a table. Each case gives the rows in the order they are
// processed, which matters because Authorization keeps its first value while other names keep
// their last.
TEST(CredentialHeaderRows, EachRowBecomesAtMostOneHeader) {
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  struct Case {
    const char* name;
    std::vector<db::ServerCredential> rows;
    Headers expected;
  };
  // In the bearer case, the first row claims Authorization, the access token finds it taken and
  // the refresh token is dropped by type, leaving one header from three rows.
  const std::vector<Case> cases = {
      {"the last of two api_key rows sets X-API-Key",
       {row("api_key", "first-key"), row("api_key", "second-key")},
       {{"X-API-Key", "second-key"}}},
      {"a bearer token before an access token keeps Authorization",
       {row("bearer_token", "bearer-value"), row("oauth_access_token", "access-value"),
        row("oauth_refresh_token", "refresh-value")},
       {{"Authorization", "Bearer bearer-value"}}},
      {"access token beside an api key",
       {row("oauth_access_token", "tok"), row("api_key", "key")},
       {{"Authorization", "Bearer tok"}, {"X-API-Key", "key"}}},
      {"a lower-case authorization is a header of its own",
       {row("bearer_token", "a"), row("custom", "b", "database", "authorization")},
       {{"Authorization", "Bearer a"}, {"authorization", "b"}}},
      {"a format gets the value for every placeholder",
       {row("api_key", "v", "database", "X-Key", "{token}|{key}|{token}")},
       {{"X-Key", "v|v|v"}}},
      {"a format without placeholders is sent as written",
       {row("custom", "v", "database", "X-Fixed", "fixed-text")},
       {{"X-Fixed", "fixed-text"}}},
      {"Bearer {token} on any type",
       {row("custom", "v", "database", std::nullopt, "Bearer {token}")},
       {{"Authorization", "Bearer v"}}},
      {"other types send the value itself", {row("custom", "plain")}, {{"Authorization", "plain"}}},
      {"white space around a value is kept", {row("api_key", " k ")}, {{"X-API-Key", " k "}}},
      {"a format that yields nothing is skipped", {row("api_key", "v", "database", std::nullopt, "")}, {}},
  };
  for (const Case& c : cases) {
    // Puts the case name into any failure message, since every case shares the same assertion
    // line.
    SCOPED_TRACE(c.name);
    // Compares whole maps, so an unexpected extra header fails as surely as a wrong value.
    EXPECT_EQ(credential_headers(c.rows), c.expected);
  }
}

// Covers the stored values that count as unreadable, and checks that the warning does not depend
// on DEBUG.
TEST(CredentialHeaderRows, UnreadableOrBlankValuesAreSaidWithoutDebugAndSendNothing) {
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  // The four inputs are an empty string, ASCII white space, a no-break space with an ideographic
  // space, and no value at all. The third requires trimming to recognise Unicode white space, not
  // just ASCII.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>(" \t"),
        std::optional<std::string>("\u00a0\u3000"), std::optional<std::string>()}) {
    ::testing::internal::CaptureStderr();
    const Headers headers = credential_headers({row("oauth_access_token", value)});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(headers.empty());
    // Equality on the whole capture also proves that the warning is printed once and that no debug
    // line comes with it.
    EXPECT_EQ(err,
              "🔑 [mcp-client] server_id 7: its stored oauth_access_token cannot be read (encrypted with a key this "
              "install no longer has, or empty) — sending NO auth header rather than an empty one. Reconnect the "
              "integration.\n");
  }
}

// Runs the full builder against a database holding one registered HTTP server. Tests insert rows
// with add() and then call build(), which reads them back through the store.
class CredentialBuilder : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // The base set-up has to succeed first, because the registration below uses db_. Without the
    // wrapper, a fatal failure there would only return from the base method and this one would
    // carry on.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    env_.set("DEBUG", nullptr);
    auto id = db_->upsert_server("remote", db::MCPConnectionType::HTTP{"http://127.0.0.1:9/mcp", {}, {}},
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    // Keeps the id the store assigned; add() and build() both use it, so the rows belong to the
    // server being connected.
    id_ = *id;
  }

  // ASSERT_TRUE returns only from this helper, so after a failed statement the calling test still
  // continues, already marked as failed.
  void sql(const std::string& statement) {
    auto done = db_->with([&](auto& c) { return c.execute_batch(statement); });
    ASSERT_TRUE(done) << done.error().message();
  }

  // One row of server_credentials for the server; NULL for an absent value.
  void add(const std::string& type, const std::string& value, const std::string& source,
           const std::string& env_name = "NULL", const std::string& header = "NULL",
           const std::string& expires = "NULL") {
    // The type and source are quoted here, but the other arguments are pasted in as raw SQL.
    // Callers supply their own quotes, as in "'stored-key'", and the bare word NULL gives an
    // absent value.
    sql("INSERT INTO server_credentials (server_id, credential_type, credential_value, source, env_var_name, "
        "header_name, expires_at) VALUES (" +
        std::to_string(id_) + ", '" + type + "', " + value + ", '" + source + "', " + env_name + ", " + header +
        ", " + expires + ")");
  }

  // The default id of 0 stands for the fixture's server. Passing nullopt instead builds without
  // any server id.
  Result<std::unique_ptr<HttpMCPConnection>> build(std::optional<Headers> configured = std::nullopt,
                                                   std::optional<std::int64_t> id = 0) {
    // An empty optional does not compare equal to 0, so nullopt passes through unchanged and only
    // the default is replaced by id_.
    return HttpMCPConnection::new_with_credentials("http://127.0.0.1:9/mcp", id == 0 ? id_ : id, "remote", db_,
                                                   std::move(configured), std::nullopt);
  }

  testing::EnvGuard env_;
  // Filled in by SetUp. A test that passes no id to build() relies on it.
  std::int64_t id_ = 0;
};

// Checks the merge in both directions: a name present on both sides takes the configured value,
// and names present on one side only all survive.
TEST_F(CredentialBuilder, ConfiguredHeadersWinAndOthersJoinTheCredentialHeaders) {
  add("oauth_access_token", "'stored-token'", "oauth", "NULL", "'Authorization'");
  add("api_key", "'stored-key'", "database");
  auto built = build(Headers{{"Authorization", "Basic configured"}, {"X-Other", "o"}});
  ASSERT_TRUE(built) << built.error().message();
  // The stored token first became "Bearer stored-token" and was then replaced by "Basic
  // configured", while X-API-Key and X-Other had no rival.
  EXPECT_EQ((*built)->headers(),
            (Headers{{"Authorization", "Basic configured"}, {"X-API-Key", "stored-key"}, {"X-Other", "o"}}));
  EXPECT_EQ((*built)->server_id(), id_);
  EXPECT_EQ((*built)->server_name(), "remote");
}

// Tells an absent header map from an empty one, along the paths where no credentials are found or
// looked up.
TEST_F(CredentialBuilder, WithoutHeadersTheTransportGetsNone) {
  // The first argument leaves out configured headers and the second leaves out the id, so neither
  // source can supply anything.
  auto no_id = build(std::nullopt, std::nullopt);
  ASSERT_TRUE(no_id);
  EXPECT_EQ((*no_id)->headers(), std::nullopt);
  // A server without rows: no map is handed on either.
  auto no_rows = build();
  ASSERT_TRUE(no_rows);
  EXPECT_EQ((*no_rows)->headers(), std::nullopt);
  // Without an id the stored rows are not read; configured headers alone go.
  add("api_key", "'k'", "database");
  // The api_key row now exists, so a builder that read it without an id would add X-API-Key and
  // fail the comparison below.
  auto configured = build(Headers{{"X-Only", "1"}}, std::nullopt);
  ASSERT_TRUE(configured);
  EXPECT_EQ((*configured)->headers(), (Headers{{"X-Only", "1"}}));
}

// Three environment rows take three paths: a set variable, an unset one and a row that names no
// variable.
TEST_F(CredentialBuilder, EnvironmentCredentialsReadTheVariableAsItIs) {
  env_.set("F_BUILDER_SET", "env-value");
  env_.set("F_BUILDER_UNSET", nullptr);
  add("bearer_token", "NULL", "env", "'F_BUILDER_SET'");  // no "Bearer " for an environment value
  add("api_key", "NULL", "env", "'F_BUILDER_UNSET'");
  add("custom", "'unused'", "env");                        // no variable named: skipped silently
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  auto built = build();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built);
  // The bearer_token row sends "env-value" without a prefix. The custom row would also map to
  // Authorization by default, but it names no variable, so its stored text must not appear.
  EXPECT_EQ((*built)->headers(), (Headers{{"Authorization", "env-value"}}));
  // The unset variable reads as an empty string, so its row gets as far as the empty-value check
  // and is reported there by header name.
  EXPECT_NE(err.find("⚠️  [new_with_credentials] Skipping empty header value for: X-API-Key\n"), std::string::npos)
      << err;
}

// Shows that the file is loaded before the credentials are turned into headers, and that it fills
// only variables the process lacks.
TEST_F(CredentialBuilder, TheProjectEnvFileIsLoadedWithoutOverridingTheProcess) {
  // One variable starts unset and the other already has a value, so the same file line format can
  // be seen both taking effect and being ignored.
  env_.set("F_DOTENV_NEW", nullptr);
  env_.set("F_DOTENV_SET", "from-process");
  // The builder looks for .env in the database's parent directory, so the file has to be in place
  // before build() is called.
  dir_.write(".env", "F_DOTENV_NEW=from-file\nF_DOTENV_SET=from-file\n");
  add("api_key", "NULL", "env", "'F_DOTENV_NEW'");
  // The explicit header name keeps the second value visible beside the first, so both variables
  // can be checked in one build.
  add("custom", "NULL", "env", "'F_DOTENV_SET'", "'X-Second'");
  auto built = build();
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->headers(), (Headers{{"X-API-Key", "from-file"}, {"X-Second", "from-process"}}));
}

// Follows an undecryptable value through the real store: the connection is still built, without a
// header, and the reason is reported.
TEST_F(CredentialBuilder, AnUndecryptableStoredValueIsSaidWithoutDebug) {
  // A sealed value no install key opens (its tag cannot verify).
  add("oauth_access_token", "'enc:v2:AAAAAAAAAAAAAAAA/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'", "oauth");
  ::testing::internal::CaptureStderr();
  auto built = build();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built);
  // The only row was dropped, so the record's headers stay unset rather than holding an empty
  // Authorization.
  EXPECT_EQ((*built)->headers(), std::nullopt);
  EXPECT_NE(err.find("🔑 [mcp-client] server_id " + std::to_string(id_) +
                     ": its stored oauth_access_token cannot be read (encrypted with a key this install no longer "
                     "has, or empty) — sending NO auth header rather than an empty one. Reconnect the integration.\n"),
            std::string::npos)
      << err;
  // The builder's debug lines carry this tag and the warning does not, so its absence shows the
  // message came out with debugging off.
  EXPECT_EQ(err.find("[new_with_credentials]"), std::string::npos) << err;
}

// Builds the same rows twice, first with DEBUG off to check silence, then with it on to check both
// what is printed and what is withheld.
TEST_F(CredentialBuilder, DebugLinesNameHeadersAndLengthsButNeverAValue) {
  // The expiry lies 60 seconds ahead, so the warning expected below depends on the expiry check
  // treating a token as expired somewhat before its actual time.
  const auto soon = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() +
                    60;
  add("oauth_access_token", "'secret-access-token-0123456789abcdef'", "oauth", "NULL", "'Authorization'",
      "'" + std::to_string(soon) + "'");
  add("oauth_refresh_token", "'secret-refresh-token-0123456789'", "oauth");
  add("api_key", "'secret-api-key-xyz'", "database");
  // Competes with the access token for Authorization, which gives the skipped-header line
  // something to report.
  add("bearer_token", "'secret-bearer-token'", "database");

  // Quiet without DEBUG.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(build());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The configured header adds a secret that does not come from the database, so the final listing
  // is tested for leaks as well.
  auto built = build(Headers{{"X-Configured", "configured-secret-value"}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built);
  // Diagnostics belong on standard error; standard output has to stay empty even with debugging
  // on.
  EXPECT_EQ(out, "");
  // Every secret in this test contains the word "secret", so that entry alone covers them all. The
  // longer fragments help show which value leaked, and "Bearer s" would catch the start of a
  // composed header.
  for (const char* value : {"secret-access", "secret-refresh", "secret-api", "secret-bearer", "configured-secret",
                            "secret", "Bearer s"}) {
    EXPECT_EQ(err.find(value), std::string::npos) << value << " in:\n" << err;
  }
  const std::string id = std::to_string(id_);
  // The counts follow the rows: four are found, the refresh token and one Authorization rival drop
  // out, leaving two headers, and the configured one makes three. The lengths are those of the
  // values: "secret-api-key-xyz" has 18 bytes and "configured-secret-value" has 23.
  for (const std::string& line : {
           "🔍 [new_with_credentials] Loading credentials for server_id: " + id + "\n",
           std::string("🔍 [new_with_credentials] Found 4 credentials in database\n"),
           std::string("⏭️  [new_with_credentials] Skipping oauth_refresh_token (not used for headers)\n"),
           std::string("🔍 [new_with_credentials] Processing credential: type=api_key, header_name=None, "
                       "source=database, has_value=true\n"),
           std::string("🔍 [new_with_credentials] Processing credential: type=oauth_access_token, "
                       "header_name=Some(\"Authorization\"), source=oauth, has_value=true\n"),
           std::string("⚠️  OAuth token may be expired. Consider refreshing with 'orv-core credentials remote "
                       "auth'\n"),
           std::string("✅ [new_with_credentials] Adding header: X-API-Key (18 bytes)\n"),
           std::string("🔍 [new_with_credentials] Total headers loaded: 2\n"),
           std::string("🔑 [new_with_credentials] Final headers count: 3\n"),
           std::string("   🔑 Header: X-Configured (23 bytes)\n"),
           std::string("✅ [new_with_credentials] Passing 3 headers to new_with_transport\n"),
           std::string("🚀 [new_with_credentials] About to call new_with_transport_and_name with hint: None\n"),
       }) {
    // Searches for each line separately, so the order in which the store returns the rows does not
    // matter.
    EXPECT_NE(err.find(line), std::string::npos) << line << " not in:\n" << err;
  }
  // Whichever of the two Authorization rows the store returns first wins;
  // the other is named as skipped.
  EXPECT_NE(err.find("⚠️  [new_with_credentials] Authorization header already exists, skipping "), std::string::npos)
      << err;
}

// The counterpart to the 60-second case: an expiry 3600 seconds ahead must lie outside the warning
// margin.
TEST_F(CredentialBuilder, AnAccessTokenFarFromExpiryGivesNoWarning) {
  const auto later = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     3600;
  add("oauth_access_token", "'tok'", "oauth", "NULL", "NULL", "'" + std::to_string(later) + "'");
  // The expiry warning is printed only through debug output, so with DEBUG off its absence would
  // prove nothing.
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto built = build();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built);
  // Confirms that the row really was processed, with the default name and the bearer prefix, so
  // the missing warning is not due to a skipped row.
  EXPECT_EQ((*built)->headers(), (Headers{{"Authorization", "Bearer tok"}}));
  EXPECT_EQ(err.find("may be expired"), std::string::npos) << err;
}

}  // namespace
}  // namespace orv::mcp_client
