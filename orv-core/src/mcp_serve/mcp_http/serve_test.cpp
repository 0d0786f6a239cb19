// The loopback HTTP transport served in process on a real port, with a real
// orv-core.db: routes and their order of checks, bodies and codes, tokens,
// profiles, the per-client ceiling and the audit rows.
#include "mcp_http/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "assistant_clients/registry.h"
#include "db/database.h"
#include "support/core_db.h"
#include "support/loopback_socket.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_http {
namespace {

using nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

constexpr const char* kOwner = "owner-token-for-tests";

class HttpTransport : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    dir_.write(".orv/console.token", std::string(kOwner) + "\n");
    start(mcp_server::ToolProfile::Full{});
  }
  void start(mcp_server::ToolProfile profile) {
    server_.reset();
    ServeOptions options;
    options.project_folder = dir_.path();
    options.profile = std::move(profile);
    options.db = db_;
    options.port = 0;
    auto started = HttpServer::start(options);
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }
  httplib::Result post(const std::string& body, std::optional<std::string> token = kOwner,
                       httplib::Headers headers = {}, const char* path = "/mcp") {
    if (token) headers.emplace("Authorization", "Bearer " + *token);
    return client().Post(path, headers, body, "application/json");
  }
  std::string mint(std::string_view id, std::string_view profile,
                   std::optional<std::int64_t> limit = std::nullopt) {
    auto token = assistant_clients::mint_client(*db_, id, id, profile, "portable", limit);
    EXPECT_TRUE(token) << token.error().chain();
    return token.value_or("");
  }
  static std::string call(int id, std::string_view tool, std::string_view arguments = "{}") {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                       id, tool, arguments);
  }
  std::vector<std::string> audit_rows() {
    return texts(*db_,
                 "SELECT client_id || '|' || tool || '|' || outcome || '|' || "
                 "ifnull(duration_ms, 'none') || '|' || transport FROM mcp_egress_audit ORDER BY id");
  }

  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpTransport, RoutesAnswerInTheirOrder) {
  auto health = client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"ok\":true,\"service\":\"orv-mcp-egress\"}\n");
  EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");

  const struct {
    const char* method;
    const char* path;
    bool token;
    int status;
  } cases[] = {
      {"POST", "/mcp", false, 401},   {"GET", "/mcp", false, 401},  {"GET", "/mcp", true, 405},
      {"DELETE", "/mcp", true, 405},  {"GET", "/nope", false, 401}, {"GET", "/nope", true, 404},
      {"POST", "/health", false, 401}, {"POST", "/health", true, 405},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (c.token) headers.emplace("Authorization", std::string("Bearer ") + kOwner);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = headers;
    if (std::string_view(c.method) == "POST") {
      req.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
      req.set_header("Content-Type", "application/json");
    }
    auto res = client().send(req);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    if (c.status == 401) {
      EXPECT_EQ(res->body, "{\"error\":\"unauthorized\",\"ok\":false}\n");
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer realm=\"orv-mcp\"");
    }
  }
}

TEST_F(HttpTransport, ForeignOriginsAndHostsAreForbidden) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const struct {
    const char* name;
    const char* value;
    int status;
  } cases[] = {
      {"Origin", "http://evil.example", 403},
      {"Origin", "null", 403},
      {"Origin", "http://127.0.0.1.evil.example:80", 403},
      {"Origin", "http://localhost:3000", 200},
      {"Origin", "http://127.0.0.1", 200},
      {"Origin", "http://[::1]:9000", 200},
      {"Host", "evil.example", 403},
      {"Host", "localhost:8787", 200},
  };
  for (const auto& c : cases) {
    httplib::Headers headers{{c.name, c.value}};
    auto res = post(ping, kOwner, headers);
    ASSERT_TRUE(res) << c.value;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << c.value;
    if (c.status == 403) {
      EXPECT_EQ(res->body, "{\"error\":\"forbidden\",\"ok\":false}\n");
    }
  }
}

TEST_F(HttpTransport, BodiesAndTheirCodes) {
  auto ping = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(ping->body, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  const struct {
    std::string body;
    int status;
    std::string reply;  // empty: not checked
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 202, ""},
      {"{", 400, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      // 256 levels are a message (an array, so not a request); 257 are refused unparsed.
      {std::string(256, '[') + std::string(256, ']'), 400,
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {std::string(257, '[') + std::string(257, ']'), 400,
       R"({"error":{"code":-32700,"message":"invalid JSON: nesting deeper than 256"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400,
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {"7", 400, R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    auto res = post(c.body);
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    if (c.status == 202) {
      EXPECT_EQ(res->body, "") << c.body;
    }
    if (!c.reply.empty()) {
      EXPECT_EQ(res->body, c.reply + "\n") << c.body;
    }
  }

  for (const char* version : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"}) {
    auto res = post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", kOwner,
                    {{"MCP-Protocol-Version", version}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << version;
  }
  auto old = post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", kOwner,
                  {{"MCP-Protocol-Version", "2023-01-01"}});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 400);

  httplib::Headers auth{{"Authorization", std::string("Bearer ") + kOwner}};
  auto text = client().Post("/mcp", auth, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "text/plain");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 415);
}

TEST_F(HttpTransport, BodyLimitIsSixteenMebibytes) {
  // A JSON string that makes the body exactly 16 MiB is read; one byte more is not.
  const std::size_t limit = 16u << 20;
  const std::string head = R"({"jsonrpc":"2.0","id":3,"method":"ping","pad":")";
  const std::string tail = "\"}";
  std::string at_limit = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_limit.size(), limit);
  auto ok = post(at_limit);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  at_limit.insert(head.size(), "x");
  auto over = post(at_limit);
  ASSERT_TRUE(over) << httplib::to_string(over.error());
  EXPECT_EQ(over->status, 413);
  // The token is checked before the body is read.
  auto anonymous = post(at_limit, std::nullopt);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(HttpTransport, ProfilesPerClient) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  auto count_tools = [&](std::optional<std::string> token) {
    auto res = post(list, token);
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body)["result"]["tools"].size();
  };
  const std::string memory = mint("mem", "memory");
  const std::string broken = mint("odd", "memory+remember");
  const std::string dev = mint("dev", "dev");
  EXPECT_EQ(count_tools(kOwner), 29u);
  EXPECT_EQ(count_tools(memory), 6u);
  EXPECT_EQ(count_tools(broken), 6u);  // unparsable profile: memory without remember
  EXPECT_EQ(count_tools(dev), 18u);

  auto denied = post(call(5, "qc_remember", R"({"content":"x"})"), broken);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 200);
  EXPECT_EQ(json::parse(denied->body)["error"]["code"], -32601);
  EXPECT_EQ(json::parse(denied->body)["error"]["message"],
            "tool 'qc_remember' is not available to this client (profile: memory)");
  // Withheld and sent as a notification: nothing runs, nothing is audited.
  auto quiet = post(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"qc_workspace_write_file","arguments":{"path":"n.txt","content":"x"}}})",
                    memory);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->status, 202);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "n.txt"));
  EXPECT_EQ(audit_rows(), (std::vector<std::string>{"odd|qc_remember|denied|none|http"}));
  EXPECT_EQ(one(*db_, "SELECT profile || '|' || vault || '|' || ifnull(label, '-') FROM mcp_egress_audit"),
            "memory|portable|odd");
}

TEST_F(HttpTransport, CeilingOfARegisteredClient) {
  const std::string token = mint("cursor", "full", 2);
  for (int i = 1; i <= 2; ++i) {
    auto res = post(call(i, "qc_workspace_list_dir", R"({"path":"."})"), token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
  for (int i = 3; i <= 4; ++i) {
    auto res = post(call(i, "qc_workspace_list_dir", R"({"path":"."})"), token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    const json reply = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.contains("error")) << res->body;
    EXPECT_EQ(reply.value("id", json()), i);
    EXPECT_EQ(reply.at("error").value("code", json()), -32000);
    const std::string message = reply.at("error").value("message", "");
    EXPECT_TRUE(message.starts_with("rate limited (this client's ceiling); retry in ~")) << message;
    const int secs = std::stoi(message.substr(message.find('~') + 1));
    EXPECT_GE(secs, 1);
    EXPECT_LE(secs, 60);
    EXPECT_EQ(message, fmt::format("rate limited (this client's ceiling); retry in ~{}s", secs));
    EXPECT_EQ(res->get_header_value("Retry-After"), std::to_string(secs));
  }
  // Not counted: listings and pings.
  auto list = post(R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})", token);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  const auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], "cursor|qc_workspace_list_dir|limited|none|http");
  EXPECT_TRUE(rows[0].starts_with("cursor|qc_workspace_list_dir|ok|")) << rows[0];

  // Ceiling 0 is none; the owner has none either.
  const std::string free = mint("free", "full", 0);
  for (int i = 0; i < 130; ++i) {
    auto res = post(call(i, "qc_nope"), i % 2 ? free : std::string(kOwner));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << i;
  }
}

TEST_F(HttpTransport, OwnerRunsUnderTheLaunchProfile) {
  start(mcp_server::ToolProfile::Memory{});
  auto list = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_TRUE(list);
  EXPECT_EQ(json::parse(list->body)["result"]["tools"].size(), 6u);
  auto call_reply = post(call(2, "qc_workspace_list_dir", R"({"path":"."})"));
  ASSERT_TRUE(call_reply);
  EXPECT_EQ(json::parse(call_reply->body)["error"]["message"],
            "tool 'qc_workspace_list_dir' is not available to this client (profile: memory)");
  EXPECT_EQ(audit_rows(), (std::vector<std::string>{"owner|qc_workspace_list_dir|denied|none|http"}));
}

TEST_F(HttpTransport, OnlyATokenMintedWithAVaultHoldsItsClient) {
  const std::string held_note = "The briefing spans every vault; this client is held to vault \"work\".";
  auto held = assistant_clients::mint_client(*db_, "held", "held", "full", "work", std::nullopt);
  ASSERT_TRUE(held) << held.error().chain();
  auto unheld = assistant_clients::mint_client(*db_, "open", "open", "full", "", std::nullopt);
  ASSERT_TRUE(unheld) << unheld.error().chain();
  const std::pair<std::string, bool> cases[] = {{*held, true}, {*unheld, false}, {kOwner, false}};
  for (const auto& [token, is_held] : cases) {
    auto res = post(call(1, "qc_brief"), token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json result = json::parse(res->body)["result"];
    EXPECT_EQ(result["content"][0]["text"] == held_note, is_held) << res->body;
    // A full client's result carries the context whichever vault it sees.
    EXPECT_TRUE(result.contains("context")) << res->body;
  }
}

TEST_F(HttpTransport, QuickRequestsAreAnsweredWhileAToolRuns) {
  auto slow = std::async(std::launch::async, [&] {
    return post(call(1, "qc_workspace_run_command", R"({"command":"sleep 3"})"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  auto ping = post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  auto done = slow.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_NE(done->body.find("exit_code: 0"), std::string::npos) << done->body;
}

std::size_t entries_in(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// 300 connections that send the start of a request and then a byte every
// 1.5 s, and 300 that send nothing, each opened again when the server
// closes it, for `length`; all closed at the end.
void slow_and_silent_clients(std::uint16_t port, std::chrono::seconds length,
                             std::atomic<int>& cut_by_server) {
  struct Peer {
    int fd = -1;
    bool trickles = false;
    std::chrono::steady_clock::time_point next_byte;
  };
  std::vector<Peer> peers(600);
  for (std::size_t i = 0; i < peers.size(); ++i) peers[i].trickles = i % 2 == 0;
  const auto end = std::chrono::steady_clock::now() + length;
  std::vector<pollfd> fds;
  while (std::chrono::steady_clock::now() < end) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& peer : peers) {
      if (peer.fd < 0) {
        peer.fd = orv::testing::connect_loopback(port, true);
        if (peer.fd < 0) continue;
        if (peer.trickles) {
          // Queued at once on loopback; the rest comes a byte at a time.
          constexpr std::string_view head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
          (void)::send(peer.fd, head.data(), head.size(), MSG_NOSIGNAL);
          peer.next_byte = now + std::chrono::milliseconds(1500);
        }
      } else if (peer.trickles && now >= peer.next_byte) {
        (void)::send(peer.fd, "X", 1, MSG_NOSIGNAL);
        peer.next_byte = now + std::chrono::milliseconds(1500);
      }
    }
    fds.clear();
    for (const auto& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) > 0) {
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!fds[i].revents) continue;
        char buf[512];
        if (::recv(peers[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        ::close(peers[i].fd);
        peers[i].fd = -1;
        ++cut_by_server;
      }
    }
  }
  for (auto& peer : peers)
    if (peer.fd >= 0) ::close(peer.fd);
}

TEST_F(HttpTransport, SlowAndSilentConnectionsLockNobodyOut) {
  // Both ends of 600 connections live in this process.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 4096) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(4096, files.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  const std::size_t fds_before = entries_in("/proc/self/fd");
  const std::size_t threads_before = entries_in("/proc/self/task");

  std::atomic<int> cut_by_server{0};
  std::thread attack(slow_and_silent_clients, server_->port(), std::chrono::seconds(20),
                     std::ref(cut_by_server));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto attack_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(19000);
  std::chrono::nanoseconds slowest{0};
  int probes = 0;
  while (std::chrono::steady_clock::now() < attack_end) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_connection_timeout(std::chrono::seconds(3));
    c.set_read_timeout(std::chrono::seconds(3));
    auto started = std::chrono::steady_clock::now();
    auto health = c.Get("/health");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(health) << httplib::to_string(health.error()) << " after " << probes << " probes";
    EXPECT_EQ(health->status, 200);
    started = std::chrono::steady_clock::now();
    auto ping = c.Post("/mcp", {{"Authorization", std::string("Bearer ") + kOwner}},
                       R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(ping) << httplib::to_string(ping.error()) << " after " << probes << " probes";
    EXPECT_EQ(ping->body, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    ++probes;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  attack.join();
  EXPECT_LT(slowest, std::chrono::milliseconds(1000));
  // The server closed the connections it was not served by (their deadline,
  // or room taken back for a newer one), and they came back.
  EXPECT_GE(cut_by_server.load(), 600);

  // The server lets go of every connection and keeps no thread for them.
  for (int i = 0; i < 50 && entries_in("/proc/self/fd") > fds_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(entries_in("/proc/self/fd"), fds_before);
  EXPECT_LE(entries_in("/proc/self/task"), threads_before);
}

TEST_F(HttpTransport, TakenPortFailsAtStart) {
  ServeOptions options;
  options.project_folder = dir_.path();
  options.db = db_;
  options.port = server_->port();
  auto second = HttpServer::start(options);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().chain().find("Address already in use"), std::string::npos)
      << second.error().chain();
}

TEST(InternalErrorLine, FirstLineWithSpacesSqueezed) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "error"},
      {"  \nmore", "request failed"},
      {"database locked\n    at step 2", "database locked"},
      {"a \t b\r\nc", "a b"},
      {"  lead  and  trail  ", "lead and trail"},
      {"\nsecond", "request failed"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(internal_error_line(Error(text)), line) << text;
  // Only the error's own text counts, never its causes.
  EXPECT_EQ(internal_error_line(Error("cause").context("outer")), "outer");
}

}  // namespace
}  // namespace orv::mcp_http
