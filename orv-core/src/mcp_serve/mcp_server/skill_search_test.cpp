#include "mcp_server/skill_search.h"

#include <gtest/gtest.h>

#include "skills_executor/skill_file.h"

namespace orv::mcp_server {
namespace {

skills_executor::SkillMetadata skill(const char* name, const char* description) {
  skills_executor::SkillMetadata s;
  s.name = name;
  s.description = description;
  return s;
}

TEST(SkillSearch, KeywordInNameOrDescription) {
  struct Case {
    const char* keyword;
    const char* name;
    const char* description;
    bool matches;
  };
  const Case cases[] = {
      {"invoice", "Invoice-Sender", "mails bills", true},
      {"Invoice", "Invoice-Sender", "mails bills", false},  // the keyword is not lowered here
      {"ice-se", "Invoice-Sender", "", true},               // a contiguous piece
      {"invoices", "Invoice-Sender", "", false},
      {"bills", "Invoice-Sender", "Mails BILLS monthly", true},  // description only
      {"monthly bills", "Invoice-Sender", "Mails BILLS monthly", false},
      {"", "anything", "", true},
      {"", "", "", true},
      {"x", "", "", false},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89 plans", "", true},  // Unicode lower-casing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skill_matches_keyword(c.keyword, skill(c.name, c.description)), c.matches)
        << c.keyword << " / " << c.name << " / " << c.description;
  }
}

}  // namespace
}  // namespace orv::mcp_server
