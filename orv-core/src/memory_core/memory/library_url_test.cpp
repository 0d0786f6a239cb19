#include "memory/library_url.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <chrono>
#include <string>
#include <thread>

#include "memory/library_sources.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory::library {
namespace {

using namespace std::chrono_literals;

// A plain text document long enough to chunk.
const std::string kNotes =
    "Quarterly notes. The supplier contract renews in March and the budget for travel is frozen until the audit "
    "closes. Everyone files expenses through the new portal from next week.\n";

// A document server on 127.0.0.1 that counts the requests it answers.
class DocServer {
 public:
  DocServer() {
    const auto text = [](std::string body, std::string type) {
      return [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); };
    };
    server_.Get("/docs/notes", text(kNotes, "text/plain; charset=utf-8"));
    server_.Get("/page", text("<html><body>hi</body></html>", "text/html"));
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/eleven", text("01234567890", "text/plain"));
    server_.Get("/ten", text("0123456789", "text/plain"));
    // Eleven bytes with no length announced.
    server_.Get("/eleven-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        sink.write("012345", 6);
        sink.write("67890", 5);
        sink.done();
        return true;
      });
    });
    server_.Get("/hop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(target_, 302); });
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++asked_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~DocServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int asked() const { return asked_.load(); }
  // Where /hop sends its client.
  void redirect_to(std::string target) { target_ = std::move(target); }

 private:
  httplib::Server server_;
  std::atomic<int> asked_{0};
  std::string target_;
  int port_ = 0;
  std::thread thread_;
};


std::string refusal(const std::string& what) {
  return "refusing to fetch a private/loopback address (" + what +
         ") — set ORV_LIBRARY_ALLOW_PRIVATE=1 only if you trust this network";
}

class LibraryUrl : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    env_.set("ORV_LIBRARY_ALLOW_PRIVATE", nullptr);
    env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", nullptr);
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      env_.set(proxy, nullptr);
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    root_ = dir_.path() / "project";
    std::filesystem::create_directories(root_);
    seams_.embedder = &embedder_;
  }
  Result<IngestOutcome> add(const std::string& url) { return add_url(*db_, root_, url, false, seams_); }
  Result<IngestOutcome> file_text(const std::string& title, const std::string& url, const std::string& text) {
    return add_text(*db_, root_, title, url, text, true, seams_);
  }
  std::filesystem::path cache() const { return root_ / ".orv" / "library-cache"; }

  orv::testing::EnvGuard env_;
  std::filesystem::path root_;
  sync::Embedder embedder_ = orv::testing::no_vector_embedder();
  IngestSeams seams_;
  DocServer server_;
};

TEST_F(LibraryUrl, TheGuardRefusesEveryLoopbackSpellingBeforeAnythingIsAsked) {
  const std::string port = std::to_string(server_.port());
  char host[256] = {0};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  struct Case {
    std::string url;
    std::string named;  // empty: whatever address the name came to
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/docs/notes", "127.0.0.1"},
      {"http://[::1]:" + port + "/docs/notes", "[::1]"},
      {"http://[::ffff:127.0.0.1]:" + port + "/docs/notes", "[::ffff:127.0.0.1]"},
      {"http://2130706433:" + port + "/docs/notes", "127.0.0.1"},
      {"http://LocalHost:" + port + "/docs/notes", "localhost"},
      {"http://files.internal:" + port + "/docs/notes", "files.internal"},
      {"http://" + std::string(host) + ":" + port + "/docs/notes", ""},
  };
  for (const auto& c : cases) {
    const auto got = add(c.url);
    ASSERT_FALSE(got) << c.url;
    const std::string& message = got.error().message();
    if (c.named.empty())
      EXPECT_TRUE(message.starts_with("refusing to fetch a private/loopback address (")) << message;
    else
      EXPECT_EQ(message, refusal(c.named)) << c.url;
  }
  EXPECT_EQ(server_.asked(), 0);
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_sources"), "0");

  // Only exactly "1" lets it through.
  env_.set("ORV_LIBRARY_ALLOW_PRIVATE", "yes");
  EXPECT_FALSE(add(server_.url("/docs/notes")));
  env_.set("ORV_LIBRARY_ALLOW_PRIVATE", "1");
  const auto fetched = add(server_.url("/docs/notes"));
  ASSERT_TRUE(fetched) << fetched.error().chain();
  EXPECT_EQ(server_.asked(), 1);
}

TEST_F(LibraryUrl, EachRedirectAndTheConnectedAddressAreJudgedToo) {
  DocServer inner;
  const orv::memory::library::ScopedPublicOriginForTesting outer_public("127.0.0.1", server_.port());

  // A public server that sends its client to loopback.
  server_.redirect_to(inner.url("/docs/notes"));
  auto got = add(server_.url("/hop"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), refusal("127.0.0.1"));
  EXPECT_EQ(server_.asked(), 1);
  EXPECT_EQ(inner.asked(), 0);

  // The same by name: the name's text gives it away.
  server_.redirect_to("http://localhost:" + std::to_string(inner.port()) + "/docs/notes");
  got = add(server_.url("/hop"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), refusal("localhost"));
  EXPECT_EQ(inner.asked(), 0);

  // A name taken for public whose connection lands on loopback: the address
  // actually reached is refused.
  const orv::memory::library::ScopedPublicOriginForTesting name_public("localhost", inner.port());
  got = add("http://localhost:" + std::to_string(inner.port()) + "/docs/notes");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), refusal("127.0.0.1"));
  EXPECT_EQ(inner.asked(), 0);

  // A redirect to a public origin is followed.
  server_.redirect_to(server_.url("/docs/notes"));
  got = add(server_.url("/hop"));
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(got->display_name, server_.url("/hop"));
}

TEST_F(LibraryUrl, ADocumentIsCachedIngestedAndStampedWithItsPage) {
  const orv::memory::library::ScopedPublicOriginForTesting open("127.0.0.1", server_.port());
  const std::string url = "http://reader:secret@127.0.0.1:" + std::to_string(server_.port()) + "/docs/notes";
  const auto got = add(url);
  ASSERT_TRUE(got) << got.error().chain();
  const std::string shown = server_.url("/docs/notes");
  EXPECT_EQ(got->display_name, shown);
  EXPECT_EQ(got->kind, "txt");
  EXPECT_GE(got->chunk_count, 1u);

  // Named by host and path; the port plays no part.
  const auto file = cache() / "127.0.0.1_docs_notes.txt";
  EXPECT_EQ(got->source_key, "scan:" + file.string());
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string key = "127.0.0.1/docs/notes";
  EXPECT_EQ(orv::testing::one(*db_, "SELECT display_name || '|' || kind || '|' || source_url || '|' || watch FROM "
                                    "memory_sources"),
            shown + "|txt|" + key + "|0");
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE source_url = '" + key +
                                        "' AND source_host = '127.0.0.1'"),
            std::to_string(got->chunk_count));
  // Only the cache holds the file: no half download or temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache()), std::filesystem::directory_iterator()), 1);

  // The same URL again: one row, nothing new to index.
  const auto again = add(url);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_TRUE(again->unchanged);
  EXPECT_EQ(again->source_id, got->source_id);
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_sources"), "1");
}

TEST_F(LibraryUrl, FailuresOfTheFetchNameTheUrlWithoutItsCredentials) {
  const orv::memory::library::ScopedPublicOriginForTesting open("127.0.0.1", server_.port());
  const auto with_user = [&](const std::string& path) {
    return "http://reader:secret@127.0.0.1:" + std::to_string(server_.port()) + path;
  };
  struct Case {
    std::string path;
    std::string limit;  // ORV_LIBRARY_MAX_SOURCE_BYTES, empty for unset
    std::string message;
  };
  const Case cases[] = {
      {"/missing", "", server_.url("/missing") + " returned HTTP 404 Not Found"},
      {"/page", "", "cannot tell what kind of document " + server_.url("/page") + " is (content-type: text/html)"},
      {"/eleven", "10",
       "download of " + server_.url("/eleven") +
           " stopped past the 10 byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)"},
      {"/eleven-chunked", "10",
       "download of " + server_.url("/eleven-chunked") +
           " stopped past the 10 byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)"},
  };
  for (const auto& c : cases) {
    env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", c.limit.empty() ? nullptr : c.limit.c_str());
    const auto got = add(with_user(c.path));
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().chain().find("secret"), std::string::npos) << got.error().chain();
  }
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_sources"), "0");
  EXPECT_FALSE(std::filesystem::exists(cache()) && !std::filesystem::is_empty(cache()));

  // At the limit exactly, the download is taken.
  env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", "10");
  const auto ten = add(server_.url("/ten"));
  ASSERT_TRUE(ten) << ten.error().chain();

  const auto ftp = add("ftp://example.com/notes.txt");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().message(), "only http(s) URLs can be added (ftp given)");
  const auto junk = add("not a url");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "not a URL: not a url");
}

TEST(LibraryUrlRules, AddressRangesOfTheGuard) {
  struct Case {
    const char* host;
    bool refused;
  };
  const Case cases[] = {
      {"10.1.2.3", true},           {"127.8.9.1", true},       {"172.16.0.1", true},
      {"172.31.255.255", true},     {"172.32.0.1", false},     {"192.168.1.1", true},
      {"169.254.169.254", true},    {"100.64.0.1", true},      {"100.127.255.255", true},
      {"100.63.0.1", false},        {"100.128.0.1", false},    {"0.0.0.0", true},
      {"255.255.255.255", true},    {"8.8.8.8", false},        {"[::]", true},
      {"[::1]", true},              {"[fc00::1]", true},       {"[fdff::1]", true},
      {"[fe80::1]", true},          {"[febf::1]", true},       {"[fec0::1]", false},
      {"[2001:db8::1]", false},     {"[::ffff:10.0.0.1]", true}, {"[::ffff:8.8.8.8]", false},
      {"localhost", true},          {"a.b.LOCALHOST", true},   {"corp.internal", true},
      {".internal", true},          {"internal", false},       {"localhost.example.com", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_host_text(c.host), c.refused) << c.host;
  EXPECT_TRUE(is_private_address("fe80::1%eth0"));
  EXPECT_FALSE(is_private_address("not an address"));
}

TEST(LibraryUrlRules, KindsSlugsAndShownUrls) {
  struct KindCase {
    const char* url;
    const char* content_type;
    std::optional<std::string> kind;
  };
  const KindCase kinds[] = {
      {"https://example.com/files/report.PDF", "text/html", "pdf"},
      {"https://example.com/notes.markdown", "", "markdown"},
      {"https://example.com/data", " Text/Plain ; charset=utf-8", "txt"},
      {"https://example.com/book", "application/epub+zip", "epub"},
      {"https://example.com/archive.tar", "text/csv", "csv"},
      {"https://example.com/v1.2/", "text/html", std::nullopt},
      {"https://example.com/page", "", std::nullopt},
  };
  for (const auto& c : kinds) {
    const auto url = parse_web_url(c.url);
    ASSERT_TRUE(url) << c.url;
    const auto ext = url_doc_ext(*url);
    EXPECT_EQ(kind_for_download(ext ? std::optional<std::string_view>(*ext) : std::nullopt, c.content_type), c.kind)
        << c.url;
  }

  struct SlugCase {
    const char* url;
    const char* slug;
  };
  const SlugCase slugs[] = {
      {"https://Example.com/a%20b/report.PDF?x=1", "Example.com_a_20b_report.PDF"},
      {"https://example.com/", "example.com"},
      {"http://[::1]:8080/x", "1__x"},
      {"https://example.com/dir/", "example.com_dir"},
  };
  for (const auto& c : slugs) {
    const auto url = parse_web_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url_slug(*url), c.slug) << c.url;
  }
  const auto long_url = parse_web_url("https://example.com/" + std::string(200, 'a'));
  ASSERT_TRUE(long_url);
  EXPECT_EQ(url_slug(*long_url), "example.com_" + std::string(68, 'a'));

  EXPECT_EQ(without_user_info("https://ann:pw@example.com/a@b?c=d@e"), "https://example.com/a@b?c=d@e");
  EXPECT_EQ(without_user_info("https://example.com/a@b"), "https://example.com/a@b");
  EXPECT_EQ(without_user_info("not a url"), "not a url");
}

TEST_F(LibraryUrl, PageTextIsFiledFromTwoHundredBytesUnderItsTitleOrPage) {
  const std::string short_text = "  " + std::string(199, 'x') + "\n";
  const auto refused = file_text("Notes", "https://example.com/n", short_text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "only 199 characters of text — too little to file as a document");
  EXPECT_FALSE(std::filesystem::exists(cache()));

  const std::string body = (kNotes + kNotes).substr(0, 200);
  ASSERT_EQ(body.size(), 200u);
  const auto filed = file_text("Q3 plan: draft!", "not a url", "\n " + body + " \n");
  ASSERT_TRUE(filed) << filed.error().chain();
  const auto file = cache() / "Q3_plan__draft.md";
  EXPECT_EQ(filed->source_key, "scan:" + file.string());
  EXPECT_EQ(filed->display_name, "Q3 plan: draft!");
  std::ifstream in(file);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "# Q3 plan: draft!\n\nSource: not a url\n\n" + body + "\n");
  // No page id: no page key on the row.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COALESCE(source_url, 'NULL') || '|' || inject_opt_in || '|' || watch "
                                    "FROM memory_sources"),
            "NULL|1|0");

  // A page with a URL: named after the page, shown by it when untitled,
  // stamped with its key.
  const auto page = file_text("   ", "https://ann:pw@www.Example.com/wiki/Plan?utm_source=x", body);
  ASSERT_TRUE(page) << page.error().chain();
  EXPECT_EQ(page->display_name, "https://www.Example.com/wiki/Plan?utm_source=x");
  EXPECT_TRUE(std::filesystem::exists(cache() / "www.Example.com_wiki_Plan.md"));
  EXPECT_EQ(orv::testing::one(*db_, "SELECT source_url FROM memory_sources WHERE source_key = '" +
                                        page->source_key + "'"),
            "example.com/wiki/Plan");
  EXPECT_NE(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE path = '" + page->source_key +
                                        "' AND source_host = 'example.com'"),
            "0");
}

}  // namespace
}  // namespace orv::memory::library
