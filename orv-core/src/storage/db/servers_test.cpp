// The MCP server registry on a real core file: connections written by both
// upserts and read back by both readers, stored rows of every form read back,
// the upserts' ids and the columns they leave alone; the lookups and flags
// with their neutral answers, the two-step tool availability, and the
// rewrite of a server's startup configuration.
#include "db/servers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::db {

// Readable failures: the variant with its fields.
void PrintTo(const MCPConnectionType& c, std::ostream* os) {
  // The opening bracket already makes the text one character long, so a comma is added only once
  // an entry has followed it: {"a","b"} prints as [a,b] and an empty list as [].
  auto list = [](const std::vector<std::string>& v) {
    std::string out = "[";
    for (const auto& s : v) out += (out.size() > 1 ? "," : "") + s;
    return out + "]";
  };
  // GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace
  // of MCPConnectionType and not in the unnamed one below. get_if answers null unless that
  // alternative is held, so exactly one branch prints; an alternative added to the variant needs a
  // branch here or its failures print nothing.
  if (auto* s = std::get_if<MCPConnectionType::STDIO>(&c.value)) {
    *os << "STDIO{" << s->command << " " << list(s->args) << "}";
  } else if (auto* h = std::get_if<MCPConnectionType::HTTP>(&c.value)) {
    *os << "HTTP{" << h->url << " headers=";
    // An absent header map prints "none", while an empty map prints nothing after "headers=". The
    // two must stay apart in the output because they compare unequal and are stored differently,
    // as null and {}.
    if (h->headers) {
      for (const auto& [k, v] : *h->headers) *os << k << ":" << v << ";";
    } else {
      *os << "none";
    }
    *os << " transport=" << h->transport.value_or("none") << "}";
  } else if (auto* d = std::get_if<MCPConnectionType::DockerGateway>(&c.value)) {
    *os << "DockerGateway{" << list(d->servers) << " " << d->transport
        << " port=" << (d->port ? std::to_string(*d->port) : "none") << "}";
  }
}

namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Headers = std::map<std::string, std::string>;
using STDIO = MCPConnectionType::STDIO;
using HTTP = MCPConnectionType::HTTP;
using Gateway = MCPConnectionType::DockerGateway;

// GoogleTest builds a new fixture object for each test, so every test has its own directory and
// core file and may alter the schema or drop columns without touching another test.
class Servers : public ::testing::Test {
 protected:
  // A failed assertion here is fatal: SetUp returns at once and GoogleTest skips the test body, so
  // no test dereferences a db_ that was not set.
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // A fresh file comes with the bundled servers; these tests start from
    // an empty registry.
    exec(*db_, "DELETE FROM tools; DELETE FROM prompts; DELETE FROM resources; DELETE FROM mcp_servers;");
  }

  // A row written as other programs may have left it.
  void insert_row(std::string_view name, std::string_view connection_type, std::string_view command,
                  std::string_view args, std::optional<std::string_view> config) {
    // The values are bound as parameters, so JSON texts with quotes go in unchanged and an absent
    // config becomes NULL. Going around the upserts is the point: they would write only the
    // current stored form. Columns not named here, such as the description, keep what the table
    // gives a new row.
    auto n = db_->with([&](Connection& c) {
      return c.execute(
          "INSERT INTO mcp_servers (name, connection_type, command, args, connection_config) "
          "VALUES (?1, ?2, ?3, ?4, ?5)",
          name, connection_type, command, args, config);
    });
    // A fatal assertion in a helper leaves only the helper. The calling test carries on, and shows
    // the lost row again when it looks it up.
    ASSERT_TRUE(n) << n.error().chain();
  }

  // Both arguments are pasted into the statement. That lets `col` be a whole SQL expression, and
  // it means `name` must not hold a single quote. A chain joined with || is NULL as soon as one
  // operand is, so the outer COALESCE then answers 'NULL' for the entire chain; wrap a single
  // column in its own COALESCE to tell it apart.
  std::string column(std::string_view name, std::string_view col) {
    return one(*db_, "SELECT COALESCE(" + std::string(col) +
                         ", 'NULL') FROM mcp_servers WHERE name = '" + std::string(name) + "'");
  }

  // Members are destroyed in reverse order of declaration, so the database handle is let go before
  // the directory that holds its file. Keep dir_ above db_.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

// `written` and `read` are separate because a connection need not come back equal: an HTTP
// transport of "sse" goes in and an absent one comes out. `stored` pins the column texts as well,
// so a writer and a reader that changed together would still be noticed.
struct RoundTrip {
  std::string label;
  MCPConnectionType written;
  MCPConnectionType read;
  // command | args | connection_type | connection_config as stored
  std::string stored;
};

// Each case is checked at three points: the raw columns, the lookup by name and the listing. A new
// connection form needs one entry here to be covered on all the paths.
TEST_F(Servers, ConnectionsRoundTripThroughBothUpsertsAndBothReaders) {
  const std::vector<RoundTrip> cases = {
      {"stdio", STDIO{"npx", {"-y", "server-x", "--dir=/a b"}},
       STDIO{"npx", {"-y", "server-x", "--dir=/a b"}},
       R"(npx|["-y","server-x","--dir=/a b"]|stdio|NULL)"},
      {"stdio-no-args", STDIO{"/bin/srv", {}}, STDIO{"/bin/srv", {}}, "/bin/srv|[]|stdio|NULL"},
      {"http-no-headers", HTTP{"https://h.example/mcp", std::nullopt, std::nullopt},
       HTTP{"https://h.example/mcp", std::nullopt, std::nullopt},
       R"(https://h.example/mcp|[]|http|{"headers":null,"url":"https://h.example/mcp"})"},
      {"http-empty-headers", HTTP{"https://h.example/mcp", Headers{}, std::nullopt},
       HTTP{"https://h.example/mcp", Headers{}, std::nullopt},
       R"(https://h.example/mcp|[]|http|{"headers":{},"url":"https://h.example/mcp"})"},
      // The transport is not stored, and the header map comes back sorted.
      {"http-headers",
       HTTP{"http://127.0.0.1:9/x", Headers{{"X-b", "2"}, {"Authorization", "Bearer t"}}, "sse"},
       HTTP{"http://127.0.0.1:9/x", Headers{{"Authorization", "Bearer t"}, {"X-b", "2"}},
            std::nullopt},
       R"(http://127.0.0.1:9/x|[]|http|{"headers":{"Authorization":"Bearer t","X-b":"2"},"url":"http://127.0.0.1:9/x"})"},
      {"gateway-port", Gateway{{"fetch", "github"}, "sse", 8811},
       Gateway{{"fetch", "github"}, "sse", 8811},
       R"(./docker-mcp|["mcp","gateway","run"]|docker_gateway|{"port":8811,"servers":["fetch","github"],"transport":"sse"})"},
      {"gateway-no-port", Gateway{{}, "stdio", std::nullopt}, Gateway{{}, "stdio", std::nullopt},
       R"(./docker-mcp|["mcp","gateway","run"]|docker_gateway|{"port":null,"servers":[],"transport":"stdio"})"},
  };
  // Every case runs through each upsert under a name of its own, "stdio" and then "stdio-m". With
  // one shared name the second pass would update the first pass's row, and a value left over from
  // the first write could hide a column the second failed to set.
  for (bool with_metadata : {false, true}) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(tc.label + (with_metadata ? " (with metadata)" : ""));
      const std::string name = tc.label + (with_metadata ? "-m" : "");
      // The registration is filled by position, so the four trailing nullopts are install_method,
      // tags, external_registry and metadata. Inserting a field in the middle of
      // ServerRegistration shifts them.
      auto id = with_metadata
                    ? db_->upsert_server_with_metadata({name, tc.written, "desc", std::nullopt,
                                                        std::nullopt, std::nullopt, std::nullopt})
                    : db_->upsert_server(name, tc.written, "desc");
      ASSERT_TRUE(id) << id.error().chain();
      // Only connection_config is wrapped in COALESCE, since it is NULL for a STDIO connection and
      // a single NULL would turn the whole joined text into NULL.
      EXPECT_EQ(one(*db_,
                    "SELECT command || '|' || args || '|' || connection_type || '|' || "
                    "COALESCE(connection_config, 'NULL') FROM mcp_servers WHERE name = '" +
                        name + "'"),
                tc.stored);

      auto got = db_->get_server_config(name);
      ASSERT_TRUE(got) << got.error().chain();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->id, *id);
      EXPECT_EQ((*got)->config.connection_type, tc.read);
      EXPECT_EQ((*got)->config.description, "desc");

      auto listed = db_->list_server_configs();
      ASSERT_TRUE(listed) << listed.error().chain();
      // Rows of earlier cases stay in the registry, so the listing grows with each step and the
      // entry has to be found by name, not by position. The check against end() must come before
      // the iterator is used.
      auto it = std::find_if(listed->begin(), listed->end(),
                             [&](const NamedServerConfig& n) { return n.name == name; });
      ASSERT_NE(it, listed->end());
      EXPECT_EQ(it->config.connection_type, tc.read);
    }
  }
}

// There are two expected values because the readers do not agree on every row: a gateway without a
// config names the server "duckduckgo" in the lookup and "unknown" in the listing.
struct StoredRow {
  std::string label;
  std::string connection_type;
  std::string command;
  std::string args;
  std::optional<std::string> config;
  MCPConnectionType from_lookup;
  MCPConnectionType from_listing;
};

// The rows fix how far each form bends. In the args column one non-string empties the list, so
// [1,"a"] gives no arguments, while the tagged form drops just the odd entry and [1,"srv.js"]
// gives ["srv.js"]. An http row with a NULL config takes its url from the command column, but a
// config that is present and unusable gives an empty url. If the tagged object has both STDIO and
// HTTP, HTTP wins.
TEST_F(Servers, StoredRowsOfEveryFormReadBack) {
  const Gateway no_config_lookup{{"duckduckgo"}, "stdio", std::nullopt};
  const Gateway no_config_listing{{"unknown"}, "stdio", std::nullopt};
  // Port values show the conversion to 16 bits: 65537 comes back as 1 (65537 - 65536), while -1
  // and 8811.5 leave the port absent. A tagged member that is null still selects its form, so
  // {"STDIO":null} gives an empty command and not the one in the column. Type names are matched by
  // case: "HTTP" is read as a STDIO row.
  const std::vector<StoredRow> rows = {
      {"stdio-bad-args", "stdio", "srv", R"([1,"a"])", std::nullopt, STDIO{"srv", {}},
       STDIO{"srv", {}}},
      {"stdio-trailing", "stdio", "srv", R"(["a"] x)", std::nullopt, STDIO{"srv", {}},
       STDIO{"srv", {}}},
      {"stdio-not-json", "stdio", "srv", "-y a", std::nullopt, STDIO{"srv", {}}, STDIO{"srv", {}}},
      {"empty-type", "", "srv", R"(["a","b"])", std::nullopt, STDIO{"srv", {"a", "b"}},
       STDIO{"srv", {"a", "b"}}},
      {"HTTP-capitals", "HTTP", "https://u", "[]", R"({"url":"https://v"})", STDIO{"https://u", {}},
       STDIO{"https://u", {}}},
      {"http-no-config", "http", "https://u", "[]", std::nullopt,
       HTTP{"https://u", std::nullopt, std::nullopt},
       HTTP{"https://u", std::nullopt, std::nullopt}},
      {"http-empty-config", "http", "https://u", "[]", "{}", HTTP{"", std::nullopt, std::nullopt},
       HTTP{"", std::nullopt, std::nullopt}},
      {"http-bad-config", "http", "https://u", "[]", "{url", HTTP{"", std::nullopt, std::nullopt},
       HTTP{"", std::nullopt, std::nullopt}},
      {"http-number-header", "http", "x", "[]",
       R"({"url":"https://v","headers":{"A":"1","N":5,"Z":null}})",
       HTTP{"https://v", Headers{{"A", "1"}, {"N", ""}, {"Z", ""}}, std::nullopt},
       HTTP{"https://v", Headers{{"A", "1"}, {"N", ""}, {"Z", ""}}, std::nullopt}},
      {"http-headers-array", "http", "x", "[]", R"({"url":7,"headers":["A"]})",
       HTTP{"", std::nullopt, std::nullopt}, HTTP{"", std::nullopt, std::nullopt}},
      {"gateway-no-config", "docker_gateway", "c", "[]", std::nullopt, no_config_lookup,
       no_config_listing},
      {"gateway-mixed", "docker_gateway", "c", "[]", R"({"servers":["a",3,"b"],"port":8811})",
       Gateway{{"a", "b"}, "stdio", 8811}, Gateway{{"a", "b"}, "stdio", 8811}},
      {"gateway-negative-port", "docker_gateway", "c", "[]", R"({"port":-1,"transport":"sse"})",
       Gateway{{}, "sse", std::nullopt}, Gateway{{}, "sse", std::nullopt}},
      {"gateway-fractional-port", "docker_gateway", "c", "[]", R"({"port":8811.5})",
       Gateway{{}, "stdio", std::nullopt}, Gateway{{}, "stdio", std::nullopt}},
      {"gateway-wrapping-port", "docker_gateway", "c", "[]", R"({"port":65537})",
       Gateway{{}, "stdio", 1}, Gateway{{}, "stdio", 1}},
      {"gateway-bad-config", "docker_gateway", "c", "[]", "nope",
       Gateway{{}, "stdio", std::nullopt}, Gateway{{}, "stdio", std::nullopt}},
      // The tagged form; the columns are not consulted.
      {"tagged-stdio", R"({"STDIO":{"command":"node","args":[1,"srv.js"]}})", "ignored", R"(["x"])",
       std::nullopt, STDIO{"node", {"srv.js"}}, STDIO{"node", {"srv.js"}}},
      {"tagged-http", R"({"HTTP":{"url":"https://t","headers":{"K":"v"},"transport":"sse"}})", "c",
       "[]", std::nullopt, HTTP{"https://t", Headers{{"K", "v"}}, std::nullopt},
       HTTP{"https://t", Headers{{"K", "v"}}, std::nullopt}},
      {"tagged-gateway-null", R"({"DOCKER_GATEWAY":null})", "c", "[]", std::nullopt,
       Gateway{{}, "stdio", std::nullopt}, Gateway{{}, "stdio", std::nullopt}},
      {"tagged-null-member", R"({"STDIO":null})", "c", R"(["x"])", std::nullopt, STDIO{"", {}},
       STDIO{"", {}}},
      {"tagged-order", R"({"STDIO":{"command":"a"},"HTTP":{"url":"https://o"}})", "c", "[]",
       std::nullopt, HTTP{"https://o", std::nullopt, std::nullopt},
       HTTP{"https://o", std::nullopt, std::nullopt}},
      {"tagged-gateway-port", R"({"DOCKER_GATEWAY":{"servers":["s"],"port":80}})", "c", "[]",
       std::nullopt, Gateway{{"s"}, "stdio", 80}, Gateway{{"s"}, "stdio", 80}},
      // JSON, but none of the three members: the columns decide.
      {"tagged-unknown", R"({"SSE":{}})", "cmd", R"(["a"])", std::nullopt, STDIO{"cmd", {"a"}},
       STDIO{"cmd", {"a"}}},
      {"json-array", "[1]", "cmd", R"(["a"])", std::nullopt, STDIO{"cmd", {"a"}},
       STDIO{"cmd", {"a"}}},
      {"json-string-http", R"("http")", "https://u", "[]", std::nullopt, STDIO{"https://u", {}},
       STDIO{"https://u", {}}},
  };
  // All the rows go in before anything is read, so one call to list_server_configs covers them
  // together. It also shows that none of these odd values makes the listing fail, unlike a column
  // of the wrong SQLite type.
  for (const auto& r : rows) insert_row(r.label, r.connection_type, r.command, r.args, r.config);

  auto listed = db_->list_server_configs();
  ASSERT_TRUE(listed) << listed.error().chain();
  std::map<std::string, MCPConnectionType> by_name;
  std::vector<std::string> order;
  for (const auto& n : *listed) {
    by_name[n.name] = n.config.connection_type;
    order.push_back(n.name);
  }
  // std::string compares by bytes, so the listing is expected with capitals first: "HTTP-capitals"
  // comes before "empty-type". A listing that ignored case would fail here.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    auto got = db_->get_server_config(r.label);
    ASSERT_TRUE(got) << got.error().chain();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->config.connection_type, r.from_lookup);
    EXPECT_EQ((*got)->config.description, std::nullopt);
    EXPECT_EQ(by_name[r.label], r.from_listing);
  }
}

TEST_F(Servers, ReadersFailOnAColumnOfTheWrongTypeAndAnswerNothingWhenThereIsNoRow) {
  // A missing row is a success with an empty optional, not an error. Callers therefore have two
  // things to test, the result and then the optional inside it.
  auto none = db_->get_server_config("absent");
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(none->has_value());
  auto empty = db_->list_server_configs();
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(db_->upsert_server("fine", STDIO{"a", {}}, std::nullopt));
  // SQLite keeps a blob literal as a blob even in a text column, so the reader meets a type it
  // does not convert. A number would not do for this, as text affinity turns it into readable
  // text.
  exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('blob', x'35', '[]')");
  auto bad = db_->get_server_config("blob");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid column type Blob at index: 2, name: command");
  // No partial list: the readable row does not come back alone.
  auto listed = db_->list_server_configs();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Invalid column type Blob at index: 2, name: command");
}

// The same name is written three times, and the state left by one write is the starting point of
// the next, so the steps cannot be reordered.
TEST_F(Servers, UpsertingANameAgainKeepsItsIdAndReplacesWhatItWrites) {
  // The metadata members are given as b, then a, and stored as a, then b, because nlohmann::json
  // keeps object keys sorted. The inner {true, nullptr} becomes an array, since its first element
  // is not a string and it cannot be read as a key with a value.
  auto first = db_->upsert_server_with_metadata({"srv", STDIO{"a", {"1"}}, "first", "npm",
                                                 std::vector<std::string>{"x", "y z"}, "smithery",
                                                 nlohmann::json{{"b", 1}, {"a", {true, nullptr}}}});
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(
      column("srv", "install_method || '|' || tags || '|' || external_registry || '|' || metadata"),
      R"(npm|["x","y z"]|smithery|{"a":[true,null],"b":1})");
  // These values differ from the "unknown" and "ephemeral" of a new row. If an upsert deleted and
  // inserted again instead of updating, the later check would find those two and fail.
  exec(*db_,
       "UPDATE mcp_servers SET health_status = 'healthy', lifecycle_type = 'persistent' WHERE name "
       "= 'srv'");

  // The plain upsert leaves the registry columns and clears the description.
  auto second =
      db_->upsert_server("srv", HTTP{"https://x", std::nullopt, std::nullopt}, std::nullopt);
  ASSERT_TRUE(second) << second.error().chain();
  // The id must survive because other tables refer to a server by it, as tools does through
  // server_id. A new id would cut the server off from its tools.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(
      column("srv", "connection_type || '|' || command || '|' || COALESCE(description, 'NULL')"),
      "http|https://x|NULL");
  EXPECT_EQ(
      column("srv", "install_method || '|' || tags || '|' || external_registry || '|' || metadata"),
      R"(npm|["x","y z"]|smithery|{"a":[true,null],"b":1})");

  // With metadata, absent fields clear what was stored; columns it does not
  // name keep their values.
  auto third = db_->upsert_server_with_metadata(
      {"srv", STDIO{"b", {}}, "third", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(third) << third.error().chain();
  EXPECT_EQ(*third, *first);
  // The four columns are tested one by one with IS NULL. Joining them through column() would
  // answer 'NULL' if only one of them had been cleared.
  EXPECT_EQ(one(*db_,
                "SELECT COUNT(*) FROM mcp_servers WHERE install_method IS NULL AND tags IS NULL "
                "AND external_registry IS NULL AND metadata IS NULL AND name = 'srv'"),
            "1");
  EXPECT_EQ(column("srv", "health_status || '|' || lifecycle_type || '|' || description"),
            "healthy|persistent|third");

  // A name not seen before gets a row of its own, and the columns the upsert was given no value
  // for hold the settings of a new server.
  auto other = db_->upsert_server("other", STDIO{"c", {}}, std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  EXPECT_EQ(
      column("other",
             "active || '|' || health_status || '|' || protocol_version || '|' || lifecycle_type"),
      "1|unknown|2025-06-18|ephemeral");
}

TEST_F(Servers, AnUpsertWhoseLookupCannotBePreparedWritesNothing) {
  // Renaming the column makes any statement that mentions `name` fail to prepare, so the upsert
  // stops with that error. The count below names no column and still works, which is how the test
  // can see that no row was written.
  exec(*db_, "ALTER TABLE mcp_servers RENAME COLUMN name TO server_name");
  auto id = db_->upsert_server("srv", STDIO{"a", {}}, std::nullopt);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "no such column: name");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_servers"), "0");
}

// --- Lookups and flags ---

TEST_F(Servers, LookupsOfAnUnregisteredNameGiveTheirNeutralAnswers) {
  ASSERT_TRUE(db_->upsert_server("Known", STDIO{"a", {}}, std::nullopt));
  // "known" differs from the registered "Known" only in case and must be treated as just as
  // absent: names are matched exactly.
  for (std::string_view name : {"absent", "known"}) {
    SCOPED_TRACE(name);
    auto server = db_->get_server(name);
    ASSERT_TRUE(server) << server.error().chain();
    EXPECT_FALSE(server->has_value());
    EXPECT_EQ(db_->server_exists(name), false);
    auto active = db_->server_active(name);
    ASSERT_TRUE(active);
    EXPECT_FALSE(active->has_value());
    auto health = db_->server_health_status(name);
    ASSERT_TRUE(health);
    EXPECT_FALSE(health->has_value());
    auto reminder = db_->server_reminder_message(name);
    ASSERT_TRUE(reminder);
    EXPECT_FALSE(reminder->has_value());
    EXPECT_EQ(db_->server_lifecycle_type(name), "ephemeral");
    auto session = db_->server_session_config(name);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->dump(), R"({"requires_session":false})");
    // Setters on an unregistered name succeed without changing a row. The query at the end of the
    // test confirms it: "Known" is still the single row, still active and without metadata, so
    // nothing was inserted or switched off by a near match.
    EXPECT_TRUE(db_->set_server_active(name, false));
    EXPECT_TRUE(db_->set_server_startup_config(name, nlohmann::json::object()));
  }
  auto version = db_->server_protocol_version(4242);
  ASSERT_TRUE(version);
  EXPECT_FALSE(version->has_value());
  EXPECT_EQ(
      texts(*db_,
            "SELECT name || '|' || active || '|' || COALESCE(metadata, 'NULL') FROM mcp_servers"),
      std::vector<std::string>{"Known|1|NULL"});
}

TEST_F(Servers, LookupsReadTheStoredSettings) {
  auto id = db_->upsert_server("srv", STDIO{"node", {"a.js"}}, std::nullopt);
  ASSERT_TRUE(id);
  auto server = db_->get_server("srv");
  ASSERT_TRUE(server && server->has_value());
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments. Here args is the JSON text as stored, not a parsed list.
  EXPECT_EQ(**server, (ServerLaunchRow{*id, "node", R"(["a.js"])"}));
  EXPECT_EQ(db_->server_exists("srv"), true);
  EXPECT_EQ(db_->server_health_status("srv").value(), "unknown");
  EXPECT_EQ(db_->server_protocol_version(*id).value(), "2025-06-18");

  struct Settings {
    std::string sql;  // the row's settings
    std::optional<std::string> reminder;
    std::string lifecycle;
    std::string session;
    std::optional<std::string> version;
  };
  // Only the columns named in `sql` change, so the cases build on each other: the third expects
  // "ephemeral" and no version because the second set both to NULL, and the fifth still has the
  // blob lifecycle of the fourth. An empty reminder counts as none, and unparseable session text
  // gives the default, but any valid JSON, even [1,2], is returned as it is.
  const std::vector<Settings> cases = {
      {"reminder_message = 'Use ids', lifecycle_type = 'daemon_stdio', session_config = "
       "'{\"requires_session\":true,\"session_start_tool\":\"begin\"}', protocol_version = "
       "'2025-11-25'",
       "Use ids", "daemon_stdio", R"({"requires_session":true,"session_start_tool":"begin"})",
       "2025-11-25"},
      {"reminder_message = '', lifecycle_type = NULL, session_config = '{}', protocol_version = "
       "NULL",
       std::nullopt, "ephemeral", "{}", std::nullopt},
      {"reminder_message = NULL, session_config = NULL", std::nullopt, "ephemeral",
       R"({"requires_session":false})", std::nullopt},
      {"session_config = 'not json', lifecycle_type = x'37'", std::nullopt, "ephemeral",
       R"({"requires_session":false})", std::nullopt},
      {"session_config = '[1,2]', protocol_version = x'33'", std::nullopt, "ephemeral", "[1,2]",
       std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sql);
    exec(*db_, "UPDATE mcp_servers SET " + tc.sql + " WHERE name = 'srv'");
    EXPECT_EQ(db_->server_reminder_message("srv").value(), tc.reminder);
    EXPECT_EQ(db_->server_lifecycle_type("srv").value(), tc.lifecycle);
    EXPECT_EQ(db_->server_session_config("srv").value().dump(), tc.session);
    EXPECT_EQ(db_->server_protocol_version(*id).value(), tc.version);
  }
}

TEST_F(Servers, ReminderMessageIsStoredOnTheNamedRowOnly) {
  ASSERT_TRUE(db_->upsert_server("srv", STDIO{"a", {}}, std::nullopt));
  ASSERT_TRUE(db_->upsert_server("other", STDIO{"b", {}}, std::nullopt));
  ASSERT_TRUE(db_->set_reminder_message("srv", "Call login first"));
  EXPECT_EQ(db_->server_reminder_message("srv").value(), "Call login first");
  EXPECT_EQ(db_->server_reminder_message("other").value(), std::nullopt);
  // No row of that name: nothing changes, no error.
  EXPECT_TRUE(db_->set_reminder_message("absent", "x"));
  EXPECT_EQ(column("other", "COALESCE(reminder_message, 'NULL')"), "NULL");
}

TEST_F(Servers, TheSwallowingLookupsFailOnlyWhenTheirStatementCannotBePrepared) {
  auto id = db_->upsert_server("srv", STDIO{"a", {}}, std::nullopt);
  ASSERT_TRUE(id);
  // Each lookup names its own column, so all three can be dropped at once and every error still
  // points at the right one. This marks the limit of the tolerance: a bad value gives the neutral
  // answer, a missing column is reported.
  exec(*db_,
       "ALTER TABLE mcp_servers DROP COLUMN lifecycle_type;"
       "ALTER TABLE mcp_servers DROP COLUMN session_config;"
       "ALTER TABLE mcp_servers DROP COLUMN protocol_version;");
  auto lifecycle = db_->server_lifecycle_type("srv");
  ASSERT_FALSE(lifecycle);
  EXPECT_EQ(lifecycle.error().message(), "no such column: lifecycle_type");
  auto session = db_->server_session_config("srv");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "no such column: session_config");
  auto version = db_->server_protocol_version(*id);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "no such column: protocol_version");
}

TEST_F(Servers, TheSavedProtocolVersionIsReplacedForItsServerOnly) {
  auto a = db_->upsert_server("a", STDIO{"a", {}}, std::nullopt);
  auto b = db_->upsert_server("b", STDIO{"b", {}}, std::nullopt);
  ASSERT_TRUE(a && b);
  // Server b serves as the control: an update without its id condition would change its version
  // too. The column is dropped last because nothing can be read from it afterwards.
  ASSERT_TRUE(db_->save_protocol_version(*a, "2025-03-26"));
  EXPECT_EQ(db_->server_protocol_version(*a).value(), "2025-03-26");
  EXPECT_EQ(db_->server_protocol_version(*b).value(), "2025-06-18");
  EXPECT_TRUE(db_->save_protocol_version(4242, "2025-11-25"));
  exec(*db_, "ALTER TABLE mcp_servers DROP COLUMN protocol_version;");
  auto failed = db_->save_protocol_version(*a, "2025-11-25");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such column: protocol_version");
}

// Three servers: "alpha" active with tools on, off and NULL; "beta" off;
// "gamma" with a NULL flag.
class ServerFlags : public Servers {
 protected:
  // The base SetUp has to run first, since it opens db_ and empties the registry. GoogleTest calls
  // only the most derived override.
  void SetUp() override {
    Servers::SetUp();
    // The insertion order is deliberately not alphabetical. The ids follow gamma, alpha, beta, so
    // a listing sorted by id would not match the expected order by name.
    for (std::string_view name : {"gamma", "alpha", "beta"})
      ASSERT_TRUE(db_->upsert_server(name, STDIO{std::string(name), {}}, std::nullopt));
    // Each INSERT ... SELECT adds one tool per server, which gives nine rows. Giving enabled an
    // explicit NULL matters, because leaving the column out would let a default value take its
    // place.
    exec(*db_,
         "UPDATE mcp_servers SET active = 0 WHERE name = 'beta';"
         "UPDATE mcp_servers SET active = NULL WHERE name = 'gamma';"
         "INSERT INTO tools (server_id, name, enabled) SELECT id, 'on', 1 FROM mcp_servers;"
         "INSERT INTO tools (server_id, name, enabled) SELECT id, 'off', 0 FROM mcp_servers;"
         "INSERT INTO tools (server_id, name, enabled) SELECT id, 'unset', NULL FROM mcp_servers;");
  }
  // GoogleTest's fatal assertions work only in functions that return void, so a failed result is
  // recorded without stopping and the `if` keeps it from being dereferenced. The error text is
  // evaluated only when the expectation fails.
  std::vector<std::string> names(const Result<std::vector<ServerListRow>>& rows) {
    std::vector<std::string> out;
    EXPECT_TRUE(rows) << rows.error().chain();
    if (rows)
      for (const auto& r : *rows) out.push_back(r.name + "|" + r.command + "|" + r.args);
    return out;
  }
};

TEST_F(ServerFlags, ToolAvailabilityAsksTheServerFirstThenTheTool) {
  struct Case {
    std::string server, tool;
    ToolAvailability want;
  };
  // NULL counts as on for servers and tools alike, and both names are matched by case. beta has an
  // enabled "on" tool and still answers {false, false}: once the server is off or unknown, its
  // tools no longer matter.
  const std::vector<Case> cases = {
      {"alpha", "on", {true, true}},       {"alpha", "unset", {true, true}},
      {"alpha", "off", {true, false}},     {"alpha", "missing", {true, false}},
      {"alpha", "ON", {true, false}},      {"beta", "on", {false, false}},
      {"beta", "missing", {false, false}}, {"gamma", "on", {true, true}},
      {"gamma", "off", {true, false}},     {"Alpha", "on", {false, false}},
      {"nobody", "on", {false, false}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.server + "/" + tc.tool);
    auto got = db_->tool_availability(tc.server, tc.tool);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(got->server_active, tc.want.server_active);
    EXPECT_EQ(got->tool_enabled, tc.want.tool_enabled);
  }
}

TEST_F(ServerFlags, ListingsAndTheActiveFlag) {
  EXPECT_EQ(names(db_->list_servers()),
            (std::vector<std::string>{"alpha|alpha|[]", "beta|beta|[]", "gamma|gamma|[]"}));
  EXPECT_EQ(names(db_->list_active_servers()),
            (std::vector<std::string>{"alpha|alpha|[]", "gamma|gamma|[]"}));
  EXPECT_EQ(db_->server_active("alpha").value(), true);
  EXPECT_EQ(db_->server_active("beta").value(), false);
  // A NULL flag lists as active yet is not a boolean to read.
  auto gamma = db_->server_active("gamma");
  ASSERT_FALSE(gamma);
  EXPECT_EQ(gamma.error().message(), "Invalid column type Null at index: 0, name: active");

  // The two flags are swapped so that both directions are covered, and gamma must keep its NULL; a
  // setter that touched other rows would turn it into 0 or 1.
  ASSERT_TRUE(db_->set_server_active("alpha", false));
  ASSERT_TRUE(db_->set_server_active("beta", true));
  EXPECT_EQ(names(db_->list_active_servers()),
            (std::vector<std::string>{"beta|beta|[]", "gamma|gamma|[]"}));
  EXPECT_EQ(
      texts(*db_, "SELECT name || '=' || COALESCE(active, 'NULL') FROM mcp_servers ORDER BY name"),
      (std::vector<std::string>{"alpha=0", "beta=1", "gamma=NULL"}));

  // The first unreadable row fails the whole listing.
  exec(*db_, "UPDATE mcp_servers SET health_status = NULL WHERE name = 'beta'");
  // A row with a NULL health status is an error, whereas a name without a row gives an empty
  // answer. Callers can tell the two apart.
  EXPECT_FALSE(db_->server_health_status("beta"));
  exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('delta', 'd', x'00')");
  auto listed = db_->list_servers();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Invalid column type Blob at index: 2, name: args");
  EXPECT_FALSE(db_->get_server("delta"));
}

TEST_F(Servers, StartupConfigReplacesOneMemberOfTheMetadata) {
  ASSERT_TRUE(db_->upsert_server("srv", STDIO{"a", {}}, std::nullopt));
  struct Case {
    std::optional<std::string> stored;
    std::string want;
  };
  // The new object replaces startup_config as a whole and is not merged into it: OLD disappears
  // and PORT goes from "1" to "9". The neighbours tags and z stay, z even with its null value.
  // Metadata that is NULL, unparseable or JSON null is treated as an empty object.
  const nlohmann::json startup = {{"PORT", "9"}, {"A", "b"}};
  const std::vector<Case> cases = {
      {R"({"tags":["x"],"startup_config":{"OLD":"1","PORT":"1"},"z":null})",
       R"({"startup_config":{"A":"b","PORT":"9"},"tags":["x"],"z":null})"},
      {std::nullopt, R"({"startup_config":{"A":"b","PORT":"9"}})"},
      {"not json", R"({"startup_config":{"A":"b","PORT":"9"}})"},
      {"null", R"({"startup_config":{"A":"b","PORT":"9"}})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.stored.value_or("NULL"));
    // The stored text is written directly before each call, so every case starts from its own
    // metadata and the order of the cases does not matter.
    auto set = db_->with([&](Connection& c) {
      return c.execute("UPDATE mcp_servers SET metadata = ?1 WHERE name = 'srv'", tc.stored);
    });
    ASSERT_TRUE(set);
    auto s = db_->set_server_startup_config("srv", startup);
    ASSERT_TRUE(s) << s.error().chain();
    EXPECT_EQ(column("srv", "metadata"), tc.want);
  }

  // JSON that is not an object is refused and left as it was.
  exec(*db_, "UPDATE mcp_servers SET metadata = '[1, 2]' WHERE name = 'srv'");
  // The space in '[1, 2]' is what proves the text was left alone: parsing and writing it back in
  // compact form would give [1,2].
  auto refused = db_->set_server_startup_config("srv", startup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "metadata of server 'srv' is not a JSON object");
  EXPECT_EQ(column("srv", "metadata"), "[1, 2]");
}

}  // namespace
}  // namespace orv::db
