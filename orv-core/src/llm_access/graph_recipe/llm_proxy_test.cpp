// Tests of the proxy address setting and the retired model ids.
#include "graph_recipe/llm_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"

namespace orv::graph_recipe {
namespace {

// Runs normalize_model_id() over a table of id pairs and llm_proxy_url() over successive values of
// its environment variable. The table sets retired ids beside ids that must come back unchanged,
// which pins the match to the whole text, with its prefix and letter case.
TEST(NormalizeModelId, RetiredIdsAndOthers) {
  const std::string fw = "accounts/fireworks/models/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fw + "kimi-k2p5", fw + "kimi-k3p1-pro"},
      {fw + "kimi-k2p6", fw + "kimi-k3p1-pro"},
      {fw + "kimi-k2p7-code", fw + "kimi-k3p1-pro"},
      {fw + "kimi-k2-thinking", fw + "kimi-k3p1-pro"},
      {fw + "deepseek-v4-pro", fw + "kimi-k3p1-pro"},
      {fw + "deepseek-v4-pro-0813", fw + "kimi-k3p1-pro"},
      {fw + "gpt-oss-120b", fw + "deepseek-v4p1-flash"},
      {fw + "deepseek-v4-flash", fw + "deepseek-v4p1-flash"},
      {fw + "deepseek-v4-flash-0731", fw + "deepseek-v4p1-flash"},
      // Successors, near misses and ids without the prefix stay as they are.
      {fw + "kimi-k3p1-pro", fw + "kimi-k3p1-pro"},
      {fw + "kimi-k2p5-extra", fw + "kimi-k2p5-extra"},
      {fw + "Kimi-K2p5", fw + "Kimi-K2p5"},
      {"kimi-k2p5", "kimi-k2p5"},
      {"other/" + fw + "kimi-k2p5", "other/" + fw + "kimi-k2p5"},
      {fw, fw},
      {"", ""},
  };
  // The input is streamed into the message because the comparison itself prints the result and the
  // expected id, not the row they came from.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_model_id(in), out) << in;
}

TEST(LlmProxyUrl, SetEvenEmptyElseNone) {
  orv::testing::EnvGuard env;
  env.set("ORV_LLM_PROXY_URL", nullptr);
  EXPECT_EQ(llm_proxy_url(), "");
  // The variable changes between calls in one process, so llm_proxy_url() has to read the
  // environment on each call; an address kept from the first call would fail here.
  env.set("ORV_LLM_PROXY_URL", "http://127.0.0.1:9/v1/chat");
  EXPECT_EQ(llm_proxy_url(), "http://127.0.0.1:9/v1/chat");
  env.set("ORV_LLM_PROXY_URL", "");
  EXPECT_EQ(llm_proxy_url(), "");
}

}  // namespace
}  // namespace orv::graph_recipe
