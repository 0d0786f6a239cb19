// The `mem search` answer over rows a daemon stand-in gives: the text forms
// of the owner's and a principal's rows, including rows missing their keys.
#include "cli/mem/search.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hosts/disclosure.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"
#include "util/json_instances.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Kind = hosts::Disclosure::Kind;

// Runs `search` from end to end against a small daemon that listens on a socket in a temporary
// project folder and answers with prepared rows. The fixture points the project path at that
// folder, so the client finds this socket, and `answer` sets up a fresh listener for every call.
// The tests then compare the printed text whole, or the parsed JSON. The failure test needs no
// daemon and stands outside the fixture.
class MemSearchAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    fs::create_directories(dir_.path() / ".orv");
  }
  // The answer while a stand-in daemon replies with `rows`.
  Result<std::string> answer(const json& rows, hosts::Disclosure disclosure, bool as_json = false) {
    // The reply is one JSON line in the daemon's envelope. It is declared before the listener
    // because the handler reads it by reference and must not outlive it.
    const std::string reply = json{{"ok", true}, {"data", {{"results", rows}}}}.dump() + "\n";
    // A test may ask twice; a socket file left by the first call would keep the second listener
    // from binding to the same path.
    fs::remove(dir_.path() / ".orv" / "daemon.sock");
    testing::UnixListener daemon(dir_.path() / ".orv" / "daemon.sock", 4, [&](int fd) {
      (void)testing::read_first_line(fd);
      (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
    SearchOptions options;
    options.query = "tea";
    options.json = as_json;
    return search(options, hosts::DisclosureDecision{std::move(disclosure), "why"}, dir_.path() / "memory.db");
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
};

TEST_F(MemSearchAnswer, OwnerRowsShowScorePathAndAShortenedText) {
  // 299 letters and the "é" make exactly 300 characters but 301 bytes, so the cut falls just
  // before the line feed, and a cut by bytes would break the "é".
  const std::string long_text = std::string(299, 'a') + "é\nand more";
  // The rows go from complete to broken: the third has no members and the fourth has both of the
  // wrong type, and each still gets its number and default values.
  const json rows = json::array({json{{"score", 0.12345}, {"path", "MEMORY.md"}, {"text", "line one\nline two"}},
                                 json{{"text", long_text}}, json::object(), json{{"score", "high"}, {"path", 7}}});
  auto out = answer(rows, {Kind::Everything, ""});
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(*out, "4 result(s) for 'tea':\n\n"
                  " 1. [0.123] MEMORY.md\n    line one line two\n\n"
                  " 2. [0.000] ?\n    " +
                      std::string(299, 'a') + "é\n\n"
                      " 3. [0.000] ?\n    \n\n"
                      " 4. [0.000] ?\n    \n\n");
}

TEST_F(MemSearchAnswer, PrincipalRowsArePrintedWholeAndNumberedPlainly) {
  // Longer than the owner's limit of 300, to show that a principal's text is not cut.
  std::string long_text(500, 'b');
  json rows = json::array();
  // Ten rows take the numbering to two digits, where padding like the owner's would show in rows 1
  // to 9.
  for (int i = 0; i < 10; ++i)
    rows.push_back(json{{"text", i == 9 ? long_text : "fact\n" + std::to_string(i)}, {"principal_id", "principal:circle:fam"}});
  auto out = answer(rows, {Kind::Circle, "fam"});
  ASSERT_TRUE(out) << out.error().chain();
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += std::to_string(i + 1) + ". fact " + std::to_string(i) + "\n";
  expected += "10. " + long_text + "\n";
  EXPECT_EQ(*out, expected);

  // A member's name is passed on unchanged as the principal, while the tier shows it without the
  // leading "principal:". The empty list must come out as an array.
  auto member = answer(json::array(), {Kind::Principal, "principal:member:ada:m_0123456789abcdef01234567"}, true);
  ASSERT_TRUE(member) << member.error().chain();
  EXPECT_EQ(json::parse(*member), (json{{"principal", "principal:member:ada:m_0123456789abcdef01234567"},
                                        {"results", json::array()},
                                        {"tier", "member:ada:m_0123456789abcdef01234567"}}));
}

TEST(MemSearchFailure, JsonNamesTheWholeErrorOnOneLine) {
  // The context added last comes first in the chain, followed by its cause.
  const Error error = Error("socket gone").context("daemon search failed");
  EXPECT_EQ(search_failure_json(error), "{\"error\":\"daemon search failed: socket gone\",\"ok\":false}\n");
}

}  // namespace
}  // namespace orv::cli::mem
