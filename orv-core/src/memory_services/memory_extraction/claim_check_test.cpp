// The claim check against the loopback LLM stand-in: how answers read as
// verdicts, which bullets cost no call, and a failed call in the middle of
// a batch.
#include "memory_extraction/claim_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "support/llm_standin.h"
#include "support/standin_workspace.h"

namespace orv::memory_extraction {
namespace {

using config::memory_config::MemoryConfig;
using V = ClaimVerdict;

// The table shows where stripping stops as well as where it works: lower-case and mixed tags, an
// unclosed bracket and a second tag all stay in the claim.
TEST(ClaimText, TakesOffMarkersAndOneUpperCaseTag) {
  const struct {
    const char* bullet;
    const char* claim;
  } cases[] = {
      {"- [DECISION] use SQLite", "use SQLite"},
      {"* - [DEAD_END]   tried Redis  ", "tried Redis"},
      {"  -- plain text", "plain text"},
      {"[FACT]", ""},
      {"- [PREF] ", ""},
      {"- * ", ""},
      {"- [decision] lower-case tags stay", "[decision] lower-case tags stay"},
      {"- [Mixed] stays", "[Mixed] stays"},
      {"- [FACT] [PREF] only one tag goes", "[PREF] only one tag goes"},
      {"- [NOT CLOSED and more", "[NOT CLOSED and more"},
      {"- a - b * c", "a - b * c"},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_text(c.bullet), c.claim) << c.bullet;
}

// The full text is compared, so a change to the prompt's wording or blank lines has to be made
// here as well.
TEST(ClaimPrompt, IsTheQuestionWithSourceAndClaim) {
  EXPECT_EQ(claim_prompt("user: we use SQLite", "uses SQLite"),
            "Is this claim stated or directly implied by the source text? You are not judging whether it is "
            "TRUE or reasonable \u2014 only whether the source says it.\n\nSOURCE:\nuser: we use SQLite\n\n"
            "CLAIM:\nuses SQLite\n\nAnswer exactly one word: YES if the source states or directly implies the "
            "claim, NO if the claim adds anything the source does not support. A claim that is merely "
            "plausible given the source is NO.");
}

// Tests built on this fixture queue replies on the inherited standin_, call verify_claims with a
// default-built config_, and then look at the requests that standin_ recorded.
class VerifyClaims : public orv::testing::StandinWorkspaceTest {
 protected:
  MemoryConfig config_;
};

// Each answer travels through a whole verify_claims call, so the table covers the reading of the
// reply and the text sent as well as the verdict.
TEST_F(VerifyClaims, AnswersBecomeVerdicts) {
  const struct {
    const char* answer;
    V verdict;
  } cases[] = {
      {"Yes.", V::supported}, {"yes", V::supported},    {"  YES, it does", V::supported},
      {"no", V::rejected},    {"No.", V::rejected},     {"not really", V::rejected},
      {"NONE", V::rejected},  {"maybe", V::unknown},    {"", V::unknown},
      {"Y", V::unknown},      {"I think yes", V::unknown},
  };
  for (const auto& c : cases) {
    // Starts each case afresh; the check for exactly one request below relies on it.
    standin_.reset();
    standin_.queue(orv::testing::anthropic_text(c.answer));
    const std::vector<std::string> bullets = {"- [FACT] the queue is in SQLite"};
    const auto verdicts = verify_claims(config_, "user: the queue is in SQLite", bullets);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].first, bullets[0]);
    EXPECT_EQ(verdicts[0].second, c.verdict) << '"' << c.answer << '"';
    const auto sent = standin_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The body is JSON, so the prompt's line breaks show up as a backslash and an "n". Finding the
    // claim right after "CLAIM:" proves that "- [FACT]" was taken off before sending.
    EXPECT_NE(sent[0].body.find("CLAIM:\\nthe queue is in SQLite\\n"), std::string::npos) << sent[0].body;
  }
}

// The error reply sits between two good ones, so the third verdict shows that the loop carries on
// after a failure.
TEST_F(VerifyClaims, AFailedCallLeavesOnlyThatBulletUnknownWithOneWarning) {
  standin_.queue(orv::testing::anthropic_text("YES"));
  standin_.queue(orv::testing::status_reply(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})"));
  standin_.queue(orv::testing::anthropic_text("no"));
  const std::vector<std::string> bullets = {"- [FACT] a", "- [FACT] b", "- [FACT] c"};
  ::testing::internal::CaptureStderr();
  const auto verdicts = verify_claims(config_, "user: a", bullets);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(verdicts.size(), 3u);
  EXPECT_EQ(verdicts[0].second, V::supported);
  EXPECT_EQ(verdicts[1].second, V::unknown);
  EXPECT_EQ(verdicts[2].second, V::rejected);
  EXPECT_EQ(verdicts[1].first, "- [FACT] b");
  EXPECT_TRUE(err.starts_with("[extract-verify] check could not run: ")) << err;
  // A single line break in all of the captured output means one warning, and that the error's
  // chain brought no further lines with it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  // Three requests for three bullets: the 400 reply was not tried again, and it did not take the
  // third bullet's answer.
  EXPECT_EQ(standin_.requests().size(), 3u);
}

// The bullets end up as an empty claim in different ways: a marker and a tag, markers alone, and
// an empty string from the start. No reply is queued, since no request is expected.
TEST_F(VerifyClaims, ABulletWithNothingLeftCostsNoCall) {
  const std::vector<std::string> bullets = {"- [PREF]", "* -", ""};
  const auto verdicts = verify_claims(config_, "user: a", bullets);
  ASSERT_EQ(verdicts.size(), 3u);
  for (const auto& [bullet, verdict] : verdicts) EXPECT_EQ(verdict, V::unknown) << bullet;
  EXPECT_TRUE(standin_.requests().empty());
}

}  // namespace
}  // namespace orv::memory_extraction
