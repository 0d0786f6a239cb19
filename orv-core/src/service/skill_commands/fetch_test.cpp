// Text downloads against a loopback stand-in: which addresses are fetched at
// all, redirects and their checks, failure statuses, the body limit and the
// body's charset.
#include "skill_commands/fetch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/skills_http_standin.h"

namespace orv::skill_commands {
namespace {

using testing::SkillsHttpStandin;

TEST(SkillFetch, OnlyHttpsOrLoopbackHttpIsAsked) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/skills/index.json", true},
      {"HTTPS://example.com/x", true},
      {"http://127.0.0.1:9/x.md", true},
      {"http://127.1.2.3/x.md", true},
      {"http://localhost:8080/x", true},
      {"http://[::1]:8080/x", true},
      {"http://192.0.2.1/x.md", false},
      {"http://example.com/x.md", false},
      {"http://localhost.example.com/x", false},
      {"http://0.0.0.0/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    const Status s = check_fetch_address(url);
    EXPECT_EQ(static_cast<bool>(s), allowed) << url;
    if (!s) {
      // The address is quoted exactly as given, which for the empty one leaves nothing after the
      // colon.
      EXPECT_EQ(s.error().message(), "only https addresses are fetched: " + url);
    }
  }
}

TEST(SkillFetch, RefusedAddressFailsBeforeConnecting) {
  // 192.0.2.1 is a documentation address: a connection attempt would hang.
  const auto got = fetch_text("http://192.0.2.1/x.md");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "HTTP error: only https addresses are fetched: http://192.0.2.1/x.md");
}

// A page with text outside ASCII must come back byte for byte, and a failure status must name both
// its reason and the address.
TEST(SkillFetch, BodyAndFailureStatuses) {
  SkillsHttpStandin standin;
  const std::string page = standin.serve_markdown("/pages/a.md", "# A ✓\n");
  auto got = fetch_text(page);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "# A ✓\n");

  EXPECT_EQ(fetch_text(standin.base() + "/missing").error().message(),
            "HTTP 404 Not Found for " + standin.base() + "/missing");
  const std::string broken = standin.fail("/broken", 500);
  EXPECT_EQ(fetch_text(broken).error().message(), "HTTP 500 Internal Server Error for " + broken);
}

TEST(SkillFetch, RedirectsAreFollowedAndEachIsChecked) {
  SkillsHttpStandin standin;
  standin.serve_markdown("/final.md", "final");
  // Relative and absolute targets.
  standin.redirect("/hop2", standin.base() + "/final.md", 301);
  const std::string start = standin.redirect("/hop1", "/hop2");
  auto got = fetch_text(start);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "final");

  // A loopback redirect to a plain http address elsewhere is refused before
  // anything connects to it.
  const std::string away = standin.redirect("/away", "http://192.0.2.1/x.md");
  EXPECT_EQ(fetch_text(away).error().message(),
            "HTTP error: only https addresses are fetched: http://192.0.2.1/x.md");

  // Five redirects are followed, a sixth is not.
  for (int i = 0; i < 6; ++i)
    standin.redirect("/chain" + std::to_string(i), "/chain" + std::to_string(i + 1));
  standin.serve_markdown("/chain6", "end of chain");
  // The links run from chain0 to chain6. Starting at chain1 takes five redirects (1 to 2 up to 5
  // to 6), the most allowed, while chain0 needs six and fails although its last page exists.
  got = fetch_text(standin.base() + "/chain1");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "end of chain");
  got = fetch_text(standin.base() + "/chain0");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "HTTP error: more than 5 redirects");

  // A redirect without a target is the answer itself.
  standin.serve("/nowhere", SkillsHttpStandin::Reply{.status = 302, .body = "x"});
  // With no Location to follow, the 302 is judged like any final status outside 200-299.
  EXPECT_EQ(fetch_text(standin.base() + "/nowhere").error().message(),
            "HTTP 302 Found for " + standin.base() + "/nowhere");
}

TEST(SkillFetch, BodyLimitIsSixteenMebibytes) {
  SkillsHttpStandin standin;
  // The limit is inclusive: a body of exactly 16,777,216 bytes arrives whole.
  const std::string at_limit = standin.oversized("/limit", std::size_t{16} << 20);
  auto got = fetch_text(at_limit);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), std::size_t{16} << 20);
  const std::string over = standin.oversized("/over");
  got = fetch_text(over);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read body failed: answer larger than 16 MiB");
}

TEST(SkillFetch, BodyIsDecodedByItsCharset) {
  SkillsHttpStandin standin;
  // The byte 0xE9 is é in Latin-1 and comes back as the UTF-8 pair C3 A9. The charset is written
  // in capitals, so the match must ignore case.
  standin.serve("/latin", SkillsHttpStandin::Reply{.body = "caf\xe9", .content_type = "text/plain; charset=ISO-8859-1"});
  // No charset is named, so the body is read as UTF-8: the valid pair is kept, and the lone 0xFF
  // becomes the replacement character U+FFFD, bytes EF BF BD.
  standin.serve("/utf8", SkillsHttpStandin::Reply{.body = "caf\xc3\xa9 \xff", .content_type = "text/plain"});
  EXPECT_EQ(fetch_text(standin.base() + "/latin").value(), "caf\xc3\xa9");
  EXPECT_EQ(fetch_text(standin.base() + "/utf8").value(), "caf\xc3\xa9 \xef\xbf\xbd");
}

}  // namespace
}  // namespace orv::skill_commands
