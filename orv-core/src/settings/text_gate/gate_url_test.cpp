// The phone gate's host check over the URL shapes that matter.
#include "text_gate/gate_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::text_gate {
namespace {

// Runs URL texts through the two public functions and compares the result with the expected text,
// where nullopt stands for a refusal. The first test covers the full rebuild: spellings of this
// computer must come out as one plain URL, while other hosts, other schemes and broken texts must
// give nothing. The second looks at the host alone, so it can also use hosts that the loopback
// test would refuse. Both walk a table, so a new case is one more row.
TEST(GateUrl, OnlyLoopbackHttpUrlsPassAndAreRebuilt) {
  const struct {
    std::string url;
    // The exact text expected back, not merely a pass: port 80 given with http and the "#frag"
    // must be gone.
    std::optional<std::string> rebuilt;
  } cases[] = {
      {"http://127.0.0.1:8080/gate", "http://127.0.0.1:8080/gate"},
      {"HTTP://LOCALHOST/x", "http://localhost/x"},
      {"https://localhost:9443/check?v=1", "https://localhost:9443/check?v=1"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::0.0.0.1]/", "http://[::1]/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f000001/", "http://127.0.0.1/"},
      {"http://2130706433", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://%6C%6Fcalhost/", "http://localhost/"},
      {"http://user:pw@127.0.0.1:81/p?q=1#frag", "http://127.0.0.1:81/p?q=1"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/"},
      {"https://127.0.0.1:443/", "https://127.0.0.1/"},
      {"http://127.0.0.1:/", "http://127.0.0.1/"},
      {"http:127.0.0.1/x", "http://127.0.0.1/x"},
      {"http:\\\\127.0.0.1\\a\\b", "http://127.0.0.1/a/b"},
      {" \thttp://127.0.0.1/\n", "http://127.0.0.1/"},
      {"http://127.0.0.1/a b\"c", "http://127.0.0.1/a%20b%22c"},
      // A backslash ends the authority, so this is 127.0.0.1 with a path.
      {"http://127.0.0.1\\@evil.example/", "http://127.0.0.1/@evil.example/"},
      // Refused: another host, however it is disguised.
      {"http://evil.example\\@127.0.0.1/", std::nullopt},
      {"http://127.0.0.1@evil.example/", std::nullopt},
      {"http://127.0.0.1:80@evil.example/", std::nullopt},
      {"http://localhost.evil.example/", std::nullopt},
      {"http://localhost./", std::nullopt},
      {"http://127.0.0.1.evil/", std::nullopt},
      {"http://127.0.0.2/", std::nullopt},
      {"http://192.168.1.10:8080/", std::nullopt},
      {"http://example.com/", std::nullopt},
      {"http://[::ffff:127.0.0.1]/", std::nullopt},
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/",
       std::nullopt},  // full-width letters
      // Refused: not an http(s) URL at all.
      {"ftp://127.0.0.1/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ws://localhost/", std::nullopt},
      {"localhost:8080", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
      {"//127.0.0.1/", std::nullopt},
      {"http://", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://127.0.0.1:99999/", std::nullopt},
      {"http://127.0.0.1:8o/", std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://local host/", std::nullopt},
      {"http://user@/", std::nullopt},
      {"", std::nullopt},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed URL tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(loopback_gate_url(c.url), c.rebuilt) << c.url;
}

TEST(GateUrl, HostsSerialiseAsBrowsersDo) {
  const struct {
    std::string url;
    // Unset when the URL must not parse at all, as with nine pieces or a second "::".
    std::optional<std::string> host;
  } cases[] = {
      {"http://Example.COM/", "example.com"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[::]/", "[::]"},
      {"http://[1::]/", "[1::]"},
      {"http://[0:1:0:0:0:0:0:0]/", "[0:1::]"},
      {"http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[:1]/", std::nullopt},
      {"http://[::1.2.3]/", std::nullopt},
      {"http://[::01.2.3.4]/", std::nullopt},
      {"http://0x/", "0.0.0.0"},
      {"http://1.0x10.010.255/", "1.16.8.255"},
      {"http://4294967295/", "255.255.255.255"},
      {"http://4294967296/", std::nullopt},
      {"http://1.16777216/", std::nullopt},
      {"http://a..1/", std::nullopt},
      {"http://a%2Fb/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serialised_host(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace orv::text_gate
