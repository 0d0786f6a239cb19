// Tests of finding the configured keys and masking them in texts.
#include "llm/key_masking.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"

namespace orv::llm {
namespace {

// The key variables of every provider; a key in any of them must be found.
constexpr const char* kKeyVariables[] = {
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY",   "GEMINI_API_KEY",   "GROQ_API_KEY",       "XAI_API_KEY",
    "MISTRAL_API_KEY",   "DEEPSEEK_API_KEY", "TOGETHER_API_KEY", "FIREWORKS_API_KEY",  "KIMI_API_KEY",
    "MOONSHOT_API_KEY",  "OPENROUTER_API_KEY", "CUSTOM_LLM_API_KEY", "ORV_TOKEN",      "QO_TOKEN",
};

class KeyMasking : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kKeyVariables) env_.set(name, nullptr);
    for (const char* name : {"ORV_USER_ID", "QO_USER_ID"}) env_.set(name, nullptr);
  }
  orv::testing::EnvGuard env_;
};

TEST_F(KeyMasking, MasksEveryKeyAndItsBearerForm) {
  const std::vector<std::string> keys = {"sk-live-0123456789abcdef", "sk-live-01"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no secret here", "no secret here"},
      {"", ""},
      {"invalid key sk-live-0123456789abcdef given", "invalid key sk-l...cdef given"},
      // The longer key wins where both start; the shorter one alone is masked too.
      {"Authorization: Bearer sk-live-0123456789abcdef", "Authorization: Bearer sk-l...cdef"},
      {"{\"key\":\"sk-live-01\"}x sk-live-01", "{\"key\":\"s...\"}x s..."},
      {"twice sk-live-0123456789abcdefsk-live-0123456789abcdef", "twice sk-l...cdefsk-l...cdef"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_keys(in, keys), out) << in;
  // A masked form is not searched again: "sk-l" of it would not match a key
  // "sk-l", and the output never grows a second mask.
  const std::vector<std::string> overlapping = {"sk-live-0123456789abcdef", "sk-l"};
  EXPECT_EQ(mask_keys("sk-live-0123456789abcdef", overlapping), "sk-l...cdef");
  EXPECT_EQ(mask_keys("anything", {}), "anything");
}

TEST_F(KeyMasking, ConfiguredKeysComeFromEveryKeyVariable) {
  for (const char* name : kKeyVariables) {
    SCOPED_TRACE(name);
    const std::string key = std::string("secret-of-") + name;
    env_.set(name, key.c_str());
    const std::string masked = mask_configured_keys("body: " + key + " end");
    EXPECT_EQ(masked.find(key), std::string::npos) << masked;
    EXPECT_NE(masked.find("..."), std::string::npos) << masked;
    env_.set(name, nullptr);
  }
  // Empty values are no keys (they would match everywhere).
  env_.set("OPENAI_API_KEY", "");
  EXPECT_EQ(mask_configured_keys("plain"), "plain");
}

TEST_F(KeyMasking, TheProxyKeyIsTheTokenAndUserJoined) {
  EXPECT_TRUE(configured_keys().empty());
  env_.set("ORV_USER_ID", "user-77");
  // An empty token still makes ":user-77" a key the proxy might echo.
  const std::vector<std::string> only_user = configured_keys();
  ASSERT_EQ(only_user.size(), 1u);
  EXPECT_EQ(only_user[0], ":user-77");
  env_.set("ORV_TOKEN", "tok-abcdefghijkl");
  const std::string masked = mask_configured_keys("Bearer tok-abcdefghijkl:user-77 / tok-abcdefghijkl");
  EXPECT_EQ(masked.find("tok-abcdefghijkl"), std::string::npos) << masked;
  EXPECT_EQ(masked, "Bearer tok-...r-77 / tok-...ijkl");
}

TEST_F(KeyMasking, AddressesWithoutUserInformation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pass@api.example.com/v1/chat", "https://api.example.com/v1/chat"},
      {"http://token@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://a@b:c@host/x", "https://host/x"},
      {"https://host/path@not-userinfo", "https://host/path@not-userinfo"},
      {"https://host?q=a@b", "https://host?q=a@b"},
      {"https://host", "https://host"},
      {"not an address", "not an address"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(address_for_display(in), out) << in;
}

}  // namespace
}  // namespace orv::llm
