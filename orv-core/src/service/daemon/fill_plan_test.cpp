#include "daemon/fill_plan.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace orv::daemon {
namespace {

using nlohmann::json;

FillPlan sample_plan() {
  FillPlan plan;
  plan.ok = true;
  plan.page_key = "example.com/signup";
  plan.host = "example.com";
  plan.asked_llm = 2;
  plan.llm_note = "asked for 2 fields";
  plan.proposals.push_back({"email", "me@example.com", 0.9, "memory", "c1", "fact"});
  plan.proposals.push_back({"name", "Me", 0.5, "profile", std::nullopt, std::nullopt});
  return plan;
}

TEST(FillPlanJson, TextFormKeepsDeclaredOrderAndLeavesOutAbsentKeys) {
  EXPECT_EQ(sample_plan().to_json(),
            "{\"ok\":true,\"page_key\":\"example.com/signup\",\"host\":\"example.com\","
            "\"proposals\":[{\"id\":\"email\",\"value\":\"me@example.com\",\"confidence\":0.9,"
            "\"kind\":\"memory\",\"source_id\":\"c1\",\"source\":\"fact\"},"
            "{\"id\":\"name\",\"value\":\"Me\",\"confidence\":0.5,\"kind\":\"profile\"}],"
            "\"asked_llm\":2,\"llm_note\":\"asked for 2 fields\"}");

  FillPlan refused;
  refused.llm_note = "not an http(s) page";
  EXPECT_EQ(refused.to_json(),
            "{\"ok\":false,\"page_key\":\"\",\"host\":\"\",\"proposals\":[],\"asked_llm\":0,"
            "\"llm_note\":\"not an http(s) page\"}");
  refused.llm_note.reset();
  EXPECT_EQ(refused.to_json(),
            "{\"ok\":false,\"page_key\":\"\",\"host\":\"\",\"proposals\":[],\"asked_llm\":0}");
}

TEST(FillPlanJson, NonFiniteConfidenceIsNull) {
  for (double c :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    FillProposal p{"f", "v", c, "k", std::nullopt, std::nullopt};
    EXPECT_EQ(p.to_json(), "{\"id\":\"f\",\"value\":\"v\",\"confidence\":null,\"kind\":\"k\"}");
    EXPECT_TRUE((*p.to_value())["confidence"].is_null());
  }
}

TEST(FillPlanJson, ValueFormHasTheSameKeysAndValuesInSortedOrder) {
  FillPlan plan = sample_plan();
  auto value = plan.to_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), json::parse(plan.to_json()).dump());
  EXPECT_EQ(value->dump(),
            "{\"asked_llm\":2,\"host\":\"example.com\",\"llm_note\":\"asked for 2 fields\","
            "\"ok\":true,\"page_key\":\"example.com/signup\",\"proposals\":["
            "{\"confidence\":0.9,\"id\":\"email\",\"kind\":\"memory\",\"source\":\"fact\","
            "\"source_id\":\"c1\",\"value\":\"me@example.com\"},"
            "{\"confidence\":0.5,\"id\":\"name\",\"kind\":\"profile\",\"value\":\"Me\"}]}");

  plan.llm_note.reset();
  plan.proposals.clear();
  value = plan.to_value();
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->contains("llm_note"));
  EXPECT_EQ((*value)["proposals"], json::array());
}

}  // namespace
}  // namespace orv::daemon
