// Prompt and resource catalogues over HTTP: the paged fixture read whole
// (the SDK's Streamable HTTP server, event-stream answers), the reference
// server's records, and the failures that give an empty list.
#include "mcp_client/http_connection.h"

#include <gtest/gtest.h>

#include "records/mcp_catalogue.h"
#include "support/http_peer.h"
#include "support/mcp_http_standin.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using testing::McpHttpStandin;
using testing::StandinRequest;

// The folder comes from a macro that the build must define; the node packages and the paged
// fixture are looked up below it.
const std::string kInterop = ORV_INTEROP_DIR;
const std::string kEverything = kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string kPaged = kInterop + "/paged_http_server.mjs";

// Brings a connection through the handshake in its fixed order: connect, initialize, then the
// notification. A failed ASSERT only leaves this helper, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void open(HttpMCPConnection& c) {
  ASSERT_TRUE(c.connect());
  auto init = c.initialize();
  ASSERT_TRUE(init) << init.error().message();
  ASSERT_TRUE(c.send_notification());
}

TEST(HttpCatalogue, APagedCatalogueIsReadWholeInTheServersOrder) {
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  testing::HttpPeer peer({"node", kPaged}, "listening on (\\d+)");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  HttpMCPConnection c(peer.url("/mcp"), HttpTransportMode::Http);
  ASSERT_NO_FATAL_FAILURE(open(c));

  auto resources = c.list_resources();
  ASSERT_TRUE(resources);
  ASSERT_EQ(resources->size(), 5u);
  // Comparing by index checks the order across page borders too. The fixture counts from 1, so
  // index 0 is "item-1".
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ((*resources)[i], (Resource{"mem://item/" + n, "item-" + n, "Item " + n, "text/plain"}));
  }
  auto prompts = c.list_prompts();
  ASSERT_TRUE(prompts);
  ASSERT_EQ(prompts->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    // "required" alternates, starting with true for prompt-1, so an argument list attached to the
    // wrong prompt would show.
    EXPECT_EQ((*prompts)[i], (Prompt{"prompt-" + n, "Prompt " + n,
                                     json::array({{{"name", "topic"}, {"required", i % 2 == 0}}})}));
  }
  // Three pages each: the first without a cursor, then each one given.
  EXPECT_EQ(peer.lines_starting("fixture: resources/list", 3),
            (std::vector<std::string>{"fixture: resources/list", "fixture: resources/list 2",
                                      "fixture: resources/list 4"}));
  // The prompts start again without a cursor: nothing carries over from the resources' paging.
  EXPECT_EQ(peer.lines_starting("fixture: prompts/list", 3),
            (std::vector<std::string>{"fixture: prompts/list", "fixture: prompts/list 2", "fixture: prompts/list 4"}));
}

TEST(HttpCatalogue, TheReferenceServerFillsTheRecords) {
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  testing::HttpPeer peer({"node", kEverything, "streamableHttp"}, "listening on port");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  HttpMCPConnection c(peer.url("/mcp"), HttpTransportMode::Http);
  ASSERT_NO_FATAL_FAILURE(open(c));

  auto resources = c.list_resources();
  ASSERT_TRUE(resources);
  // The server's catalogue is not pinned by content or count, only that it is not empty and that
  // the fields of its records are filled.
  ASSERT_FALSE(resources->empty());
  for (const auto& r : *resources) {
    EXPECT_NE(r.uri, "unknown");
    EXPECT_TRUE(r.name.has_value()) << r.uri;
    EXPECT_TRUE(r.mime_type.has_value()) << r.uri;
  }
  auto prompts = c.list_prompts();
  ASSERT_TRUE(prompts);
  ASSERT_FALSE(prompts->empty());
  // Prompts may come without arguments, so one prompt that has some is enough to show that they
  // are carried over.
  bool with_arguments = false;
  for (const auto& p : *prompts) {
    EXPECT_NE(p.name, "unknown");
    with_arguments = with_arguments || (p.arguments && p.arguments->is_array() && !p.arguments->empty());
  }
  EXPECT_TRUE(with_arguments);
}

TEST(HttpCatalogue, AListingThatFailsAnywhereGivesTheEmptyList) {
  struct Case {
    const char* name;
    // The answer to a listing; `page` counts the listing's requests from 0.
    std::function<void(const StandinRequest&, httplib::Response&, int page)> answer;
    // Also shows that a failed page is not asked for again: the count is 1 where the first answer
    // fails and 2 where the second does.
    std::size_t requests;  // listing requests the server sees
  } cases[] = {
      {"a JSON-RPC error",
       [](const StandinRequest& r, httplib::Response& res, int) { McpHttpStandin::error(r, res, -32601, "nope"); },
       1},
      {"no array",
       [](const StandinRequest& r, httplib::Response& res, int) {
         // Both members are present but are not arrays, one an object and the other a string.
         McpHttpStandin::result(r, res, {{"resources", json::object()}, {"prompts", "x"}});
       },
       1},
      {"a later page that fails",
       [](const StandinRequest& r, httplib::Response& res, int page) {
         // Page 0 gives one record and a cursor, then page 1 fails. The list must be empty and not
         // hold that first record, so a caller never gets part of a catalogue.
         if (page > 0) return McpHttpStandin::error(r, res, -32603, "gone");
         McpHttpStandin::result(r, res,
                                {{"resources", {{{"uri", "a://1"}}}}, {"prompts", {{{"name", "p"}}}},
                                 {"nextCursor", "next"}});
       },
       2},
      {"an HTTP 404 without a session",
       [](const StandinRequest&, httplib::Response& res, int) { res.status = 404; }, 1},
  };
  for (const auto& tc : cases) {
    int resource_pages = 0, prompt_pages = 0;
    McpHttpStandin standin([&](const StandinRequest& r, httplib::Response& res) {
      // The counter gives the case its page number, starting at 0, and afterwards holds the number
      // of requests. Each listing has its own, so the prompts begin at page 0 again.
      if (r.method() == "resources/list") return tc.answer(r, res, resource_pages++);
      if (r.method() == "prompts/list") return tc.answer(r, res, prompt_pages++);
      McpHttpStandin::result(r, res, json::object());
    });
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http);
    auto resources = c.list_resources();
    // The result is a success even though the exchange failed; the failure shows only as an empty
    // list.
    ASSERT_TRUE(resources) << tc.name;
    EXPECT_TRUE(resources->empty()) << tc.name;
    auto prompts = c.list_prompts();
    ASSERT_TRUE(prompts) << tc.name;
    EXPECT_TRUE(prompts->empty()) << tc.name;
    EXPECT_EQ(resource_pages, static_cast<int>(tc.requests)) << tc.name;
    EXPECT_EQ(prompt_pages, static_cast<int>(tc.requests)) << tc.name;
  }
}

// The cursor is the same on every page, so only the reader's own limit ends the listing. Unlike a
// failure, reaching the limit keeps what was read: 100 pages of one record give 100 records.
TEST(HttpCatalogue, AServerThatNeverStopsPagingIsReadForAHundredPages) {
  McpHttpStandin standin([](const StandinRequest& r, httplib::Response& res) {
    McpHttpStandin::result(r, res, {{"resources", {{{"uri", "a://x"}}}}, {"nextCursor", "again"}});
  });
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http);
  auto resources = c.list_resources();
  ASSERT_TRUE(resources);
  EXPECT_EQ(resources->size(), 100u);
  EXPECT_EQ(standin.seen().size(), 100u);
}

}  // namespace
}  // namespace orv::mcp_client
