#include "server_discovery/registry_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/registry_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::server_discovery {
namespace {

using testing::RegistryStandin;

std::string fixture(const std::string& name) {
  return testing::read_file(std::string(ORV_TEST_FIXTURES_DIR) + "/registry/" + name);
}

// Both remote sources on one loopback stand-in; GitHub at its default.
struct Sources {
  RegistryStandin official;
  RegistryStandin list;
  // Fills in the addresses by hand instead of calling from_env, so ORV_ variables on the machine
  // have no influence. The database is null because no search reads it.
  RegistryClient client() const {
    RegistrySources s;
    s.official_url = official.base();
    s.public_list_url = list.base();
    s.github_url = "https://github.com";
    return *RegistryClient::create(nullptr, s);
  }
  // Any recorded target counts, so this also notices a request to an unexpected path.
  bool list_fetched() const { return !list.targets().empty(); }
};

std::vector<std::string> names(const std::vector<RegistryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(RegistrySearch, GithubAddressIsAnsweredWithoutARequest) {
  Sources sources;
  // An empty but valid answer keeps the ordinary queries further down from falling through to the
  // list or the catalogue.
  sources.official.serve("/v0/servers", 200, R"({"servers":[]})");
  const auto client = sources.client();

  const auto got = search_registries(client, "https://github.com/acme/weather-mcp.git");
  ASSERT_EQ(got.size(), 1u);
  const RegistryEntry& e = got[0];
  EXPECT_EQ(e.name, "weather-mcp");
  EXPECT_EQ(e.description,
            "MCP server from GitHub repository: https://github.com/acme/weather-mcp.git");
  EXPECT_EQ(e.install_method.text(), "Git: https://github.com/acme/weather-mcp.git");
  EXPECT_EQ(e.repository, std::optional<std::string>("https://github.com/acme/weather-mcp.git"));
  EXPECT_EQ(e.tags, (std::vector<std::string>{"github", "git", "user-added"}));
  EXPECT_EQ(e.capabilities, std::vector<std::string>{"mcp_server"});
  EXPECT_EQ(e.rating, std::optional<float>(3.0f));
  EXPECT_EQ(e.downloads, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(e.npm_package);
  // With an owner but no repository in the address, the name falls back to "github-repo".
  EXPECT_EQ(search_registries(client, "https://github.com/acme")[0].name, "github-repo");
  // Checked before the loop below, whose queries do reach the official registry and would be
  // recorded too.
  EXPECT_TRUE(sources.official.targets().empty());

  // Another spelling is an ordinary query.
  for (const char* query :
       {"HTTPS://github.com/acme/x", "github.com/acme/x", "http://github.com/acme/x"}) {
    EXPECT_TRUE(search_registries(client, query).empty()) << query;
  }
  // One request for each of the three spellings. The prefix test compares bytes, so upper-case
  // "HTTPS", a missing scheme and "http" all miss it.
  EXPECT_EQ(sources.official.targets().size(), 3u);
}

TEST(RegistrySearch, QueryIsPercentEncodedIntoTheOneOfficialRequest) {
  Sources sources;
  sources.official.serve("/v0/servers", 200, R"({"servers":[]})");
  const auto client = sources.client();
  // The queries cover a space, a character of two UTF-8 bytes (C3 BC), and a mix in which "-",
  // ".", "_" and "~" stay while "/", "?", "&" and "=" are escaped. An unescaped "&" would end the
  // search parameter early, and a "+" could be read as a space.
  for (const char* query : {"file system", "\u00fc", "a-b.c_d~e/f?g&h=+"})
    search_registries(client, query);
  EXPECT_EQ(
      sources.official.targets(),
      (std::vector<std::string>{"/v0/servers?search=file%20system", "/v0/servers?search=%C3%BC",
                                "/v0/servers?search=a-b.c_d~e%2Ff%3Fg%26h%3D%2B"}));
  // An empty official answer is an answer: the list is never asked.
  EXPECT_FALSE(sources.list_fetched());
}

TEST(RegistrySearch, OfficialAnswerIsFilteredConvertedAndRanked) {
  Sources sources;
  sources.official.serve("/v0/servers", 200, fixture("official_weather.json"));
  const auto got = search_registries(sources.client(), "weather");
  // The inactive server that does not mention the query is dropped.
  ASSERT_EQ(names(got),
            (std::vector<std::string>{"weather", "io.acme/weather-remote", "io.acme/weather-py"}));
  const RegistryEntry& weather = got[0];
  EXPECT_EQ(weather.install_method.text(), "NPM: @acme/weather");
  EXPECT_EQ(weather.npm_package, std::optional<std::string>("@acme/weather"));
  EXPECT_EQ(weather.repository, std::optional<std::string>("https://github.com/acme/weather"));
  // The packages are optional and may be empty, so presence and size are asserted before the first
  // element is read.
  ASSERT_TRUE(weather.packages);
  ASSERT_EQ(weather.packages->size(), 1u);
  EXPECT_EQ((*weather.packages)[0].version, std::optional<std::string>("1.2.0"));
  ASSERT_TRUE(weather.environment_variables);
  EXPECT_EQ((*weather.environment_variables)[0].name, "WEATHER_API_KEY");
  EXPECT_EQ(got[1].install_method.text(),
            "Remote: https://weather.example.com/mcp (streamable-http)");
  EXPECT_EQ(got[2].install_method.text(), "Binary: pypi:weather-mcp (weather-mcp)");
  EXPECT_FALSE(sources.list_fetched());
}

TEST(RegistrySearch, EveryPackageKindGetsItsInstallMethod) {
  Sources sources;
  sources.official.serve("/v0/servers", 200, fixture("official_kinds.json"));
  const auto got = search_registries(sources.client(), "kinds");
  struct Want {
    const char* name;
    const char* install;
  };
  // Pairs each server name with the text of the install method it must get. The last row has no
  // usable install route and ends in the general manual text.
  const std::vector<Want> wants = {
      {"kinds-npm", "NPM: @acme/kinds"},
      {"kinds-pypi", "Binary: pypi:kinds-py (kinds-py)"},
      {"kinds-nuget", "Manual: Install via NuGet: dotnet add package Acme.Kinds"},
      {"kinds-oci", "Git: https://github.com/acme/kinds-oci"},
      {"kinds-mcpb", "Remote: https://kinds.example.com/sse (sse)"},
      {"@acme/kinds-bare", "Manual: Manual installation required. Check server documentation."},
  };
  ASSERT_EQ(got.size(), wants.size());
  // Entries are looked up by name, so a change in ranking does not break this test. Together with
  // the size check above, this also rules out extra entries.
  for (const auto& want : wants) {
    const auto it = std::find_if(got.begin(), got.end(),
                                 [&](const RegistryEntry& e) { return e.name == want.name; });
    ASSERT_NE(it, got.end()) << want.name;
    EXPECT_EQ(it->install_method.text(), want.install) << want.name;
    if (it->name == "kinds-npm") {
      ASSERT_TRUE(it->environment_variables);
      ASSERT_EQ(it->environment_variables->size(), 2u);
      EXPECT_EQ((*it->environment_variables)[1].name, "KINDS_REGION");
    }
    // The npm name is kept beside the chosen method: this entry installs through NuGet and still
    // carries an npm package.
    if (it->name == "kinds-nuget") {
      EXPECT_EQ(it->npm_package, std::optional<std::string>("@acme/kinds-dotnet"));
    }
    // Here the npm package equals the server's own name, although the install method stays manual.
    if (it->name == "@acme/kinds-bare") {
      EXPECT_EQ(it->npm_package, std::optional<std::string>("@acme/kinds-bare"));
    }
  }
}

TEST(RegistrySearch, AFaultyOfficialAnswerIsRefusedWholeAndTheListAnswers) {
  // Valid and matching on its own. Where a case pairs it with a fault, its absence from the result
  // shows that the good part of a faulty answer is not kept.
  const std::string good_server = R"({"server":{"name":"weather","description":"Weather"}})";
  struct Case {
    const char* what;
    int status;
    std::string body;
  };
  // The two status cases carry a well-formed body, so the status alone must cause the refusal. The
  // others arrive with 200 and fail while the body is read; 4294967296 is one more than an
  // unsigned 32-bit number can hold.
  const std::vector<Case> cases = {
      {"status 500", 500, R"({"servers":[]})"},
      {"status 404", 404, R"({"servers":[]})"},
      {"a package argument without value", 200,
       R"({"servers":[)" + good_server +
           R"(,{"server":{"name":"w2","description":"d","packages":[{"registryType":"npm","identifier":"x","packageArguments":[{"type":"named","name":"m"}]}]}}]})"},
      {"a repeated name", 200,
       R"({"servers":[{"server":{"name":"weather","name":"again","description":"d"}}]})"},
      {"a count of 2^32", 200,
       R"({"servers":[)" + good_server + R"(],"metadata":{"count":4294967296}})"},
      {"servers null", 200, R"({"servers":null})"},
      {"no servers", 200, R"({"metadata":{"count":0}})"},
      {"not JSON", 200, "<html>busy</html>"},
  };
  for (const auto& c : cases) {
    Sources sources;
    sources.official.serve("/v0/servers", c.status, c.body);
    sources.list.serve("/api/servers.json", 200, fixture("servers_list.json"));
    const auto got = search_registries(sources.client(), "weather");
    // Both names come from the list's fixture. A result containing "weather" itself would mean
    // that the official answer had been used.
    EXPECT_EQ(names(got), (std::vector<std::string>{"aa-weather", "zz-weather"})) << c.what;
    EXPECT_EQ(sources.list.targets(), std::vector<std::string>{"/api/servers.json"}) << c.what;
  }
}

TEST(RegistrySearch, FallbackIsTracedOnlyWithDebug) {
  Sources sources;
  sources.official.serve("/v0/servers", 500, "down");
  sources.list.serve("/api/servers.json", 404, "gone");
  const std::string host = "127.0.0.1:" + std::to_string(sources.list.port());
  {
    // Set but empty, which must still switch the traces on.
    testing::ScopedEnv debug("DEBUG", "");
    ::testing::internal::CaptureStderr();
    const auto got = search_registries(sources.client(), "database");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(got), std::vector<std::string>{"postgres"});
    // The lines follow the order of the calls: the official search reports its failure, its caller
    // reports it again and names the next source, then the list reports its own. The count at the
    // end covers the catalogue's answer too, though the wording says external.
    const std::string expected =
        "🔍 Searching for MCP servers for task: database\n"
        "⚠️  Official MCP registry API unavailable: Official MCP registry API returned status: "
        "500 Internal "
        "Server Error\n"
        "⚠️  Official MCP registry search failed: Official MCP registry API returned status: 500 "
        "Internal "
        "Server Error\n"
        "   Falling back to " +
        host +
        "\n"
        "⚠️  " +
        host + " API unavailable: " + host +
        " API returned status: 404 Not Found\n"
        "   Falling back to built-in registry\n"
        "✅ Found 1 servers from external registries\n";
    EXPECT_EQ(err, expected);
  }
  // A null value removes the variable. The first guard has already gone out of scope, so the two
  // settings do not overlap.
  testing::ScopedEnv no_debug("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  // Takes the same path through both failures as before; only the output differs.
  search_registries(sources.client(), "database");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(RegistrySearch, PublicListReadsMembersInKeyOrderAndFallsBackToTheCatalogue) {
  Sources sources;
  // Any status outside 2xx would do; it sends the search on to the list.
  sources.official.serve("/v0/servers", 503, "");
  sources.list.serve("/api/servers.json", 200, fixture("servers_list.json"));
  const auto got = search_registries(sources.client(), "weather");
  ASSERT_EQ(names(got), (std::vector<std::string>{"aa-weather", "zz-weather"}));
  const RegistryEntry& aa = got[0];
  EXPECT_EQ(aa.description, "Weather lookups over uvx");
  EXPECT_EQ(aa.install_method.text(), "Git: https://github.com/acme/aa-weather");
  EXPECT_EQ(aa.npm_package, std::optional<std::string>("@modelcontextprotocol/server-aa-weather"));
  EXPECT_EQ(got[1].tags, (std::vector<std::string>{"weather", "forecast"}));
  EXPECT_EQ(aa.rating, std::optional<float>(4.0f));

  // A member that is no object still gives an entry; "mcp" keeps them all.
  const auto every = search_registries(sources.client(), "mcp");
  // Four is the number of members in the fixture, so this query shows that none is lost on the
  // way.
  EXPECT_EQ(every.size(), 4u);
  // Without a repository the entry has nothing to install from and gets the manual text.
  const auto notes = search_registries(sources.client(), "notes");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].install_method.text(),
            "Manual: Manual installation required. No repository information available.");

  struct Case {
    const char* what;
    int status;
    const char* body;
  };
  // Three separate ways for the list to fail. "{}" would be a valid empty list, so only its 404
  // causes the fallback; "[1,2]" parses but is not an object; "{" does not parse at all.
  for (const Case& c :
       std::vector<Case>{{"404", 404, "{}"}, {"an array", 200, "[1,2]"}, {"not JSON", 200, "{"}}) {
    Sources down;
    down.official.serve("/v0/servers", 500, "");
    down.list.serve("/api/servers.json", c.status, c.body);
    EXPECT_EQ(names(search_registries(down.client(), "database")),
              std::vector<std::string>{"postgres"})
        << c.what;
  }
}

TEST(RegistrySearch, BothSourcesDownGiveTheFilteredCatalogue) {
  std::string official, list;
  {
    RegistryStandin a, b;
    official = a.base();
    list = b.base();
  }
  RegistrySources s{official, list, "https://github.com"};
  const auto client = *RegistryClient::create(nullptr, s);
  EXPECT_EQ(names(search_registries(client, "database")), std::vector<std::string>{"postgres"});
  // The catalogue is filtered as well: with no match the result is empty, not the full catalogue.
  EXPECT_TRUE(search_registries(client, "weather forecast").empty());
  // Without a list address the catalogue answers as well.
  s.public_list_url.reset();
  // The first client was given a copy of the sources, so clearing the address in `s` affects only
  // the client made here.
  EXPECT_EQ(names(search_registries(*RegistryClient::create(nullptr, s), "database")),
            std::vector<std::string>{"postgres"});
}

TEST(RegistrySearch, OnlyNeighbouringDuplicatesCollapse) {
  Sources sources;
  sources.official.serve("/v0/servers", 200, R"({"servers":[
    {"server":{"name":"dup","description":"first"}},
    {"server":{"name":"dup","description":"second"}},
    {"server":{"name":"other","description":"o"}},
    {"server":{"name":"dup","description":"third"}}]})");
  // "zzz" occurs in none of the names or descriptions, yet all four servers pass the filter. The
  // list to be cleaned is therefore dup, dup, other, dup.
  const auto got = search_registries(sources.client(), "zzz");
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::string> descriptions;
  for (const auto& e : got) descriptions.push_back(e.description);
  // Of the two neighbours the earlier one stays, so "second" is gone. "third" survives because
  // "other" stood between them when duplicates were removed, and ranking leaves the remaining
  // order as it was.
  EXPECT_EQ(descriptions, (std::vector<std::string>{"first", "o", "third"}));
}

TEST(RegistrySources, SettingsAndTheirDefaults) {
  testing::EnvGuard env;
  // Null removes a variable, so settings already present on the machine cannot hide the defaults.
  env.set("ORV_MCP_REGISTRY_URL", nullptr);
  env.set("ORV_MCP_SERVER_LIST_URL", nullptr);
  env.set("ORV_GITHUB_URL", nullptr);
  const auto defaults = RegistrySources::from_env();
  EXPECT_EQ(defaults.official_url, "https://registry.modelcontextprotocol.io");
  EXPECT_FALSE(defaults.public_list_url);
  EXPECT_EQ(defaults.github_url, "https://github.com");
  EXPECT_EQ(defaults.github_host(), "github.com");

  // The three addresses end in one slash, none and two, and all must come out without any.
  env.set("ORV_MCP_REGISTRY_URL", "http://127.0.0.1:7000/");
  env.set("ORV_MCP_SERVER_LIST_URL", "http://127.0.0.1:7001");
  env.set("ORV_GITHUB_URL", "http://127.0.0.1:7002//");
  const auto set = RegistrySources::from_env();
  EXPECT_EQ(set.official_url, "http://127.0.0.1:7000");
  EXPECT_EQ(set.public_list_url, std::optional<std::string>("http://127.0.0.1:7001"));
  EXPECT_EQ(set.public_list_host(), "127.0.0.1:7001");
  EXPECT_EQ(set.github_url, "http://127.0.0.1:7002");
  // The GitHub check follows the configured address, including its scheme and port, so a local
  // site is recognised just like the default one.
  EXPECT_TRUE(is_github_address(set, "http://127.0.0.1:7002/acme/tool"));
  // The ".git" ending is not part of the name.
  EXPECT_EQ(github_entry(set, "http://127.0.0.1:7002/acme/tool.git").name, "tool");
}

}  // namespace
}  // namespace orv::server_discovery
