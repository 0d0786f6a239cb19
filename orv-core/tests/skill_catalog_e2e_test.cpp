// `skill list --catalog` through the built binary in a temporary project,
// the catalogue index served by a loopback stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/skills_http_standin.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

class SkillCatalogCommand : public ::testing::Test {
 protected:
  // The catalogue address goes in through ORV_SKILLS_CATALOG_URL on each call, so one test can try
  // several addresses.
  RunResult orv(std::vector<std::string> args, const std::string& catalog) {
    RunOptions options = in_project(dir_.path());
    options.env.emplace_back("ORV_SKILLS_CATALOG_URL", catalog);
    return run_orv(args, options);
  }
  TempDir dir_;
  SkillsHttpStandin standin_;
};

TEST_F(SkillCatalogCommand, FiltersMarksAndIgnoresDetailed) {
  // All three entries contain "report" in some letter case, but only the first two have the tag
  // "email", so filter and tag together leave 2 of 3.
  standin_.serve_index(R"({"entries": [
    {"id": "orv.weekly", "skill_name": "weekly-report", "version": "1.2", "tier": "core",
     "summary": "Friday report", "tags": ["Reporting", "email"]},
    {"id": "orv.inbox", "skill_name": "inbox-zero", "version": "3", "tier": "community",
     "summary": "Report on the inbox", "tags": ["email"]},
    {"id": "orv.notes", "skill_name": "notes", "version": "1", "tier": "core", "summary": "Notes report",
     "tags": ["writing"]}
  ]})");
  // The installed mark follows the name in the front matter: the folder is "weekly" and the
  // catalogue id "orv.weekly", yet "weekly-report" matches.
  dir_.write("skills/weekly/SKILL.md", "---\nname: weekly-report\ndescription: local\n---\nbody\n");

  RunResult r = orv({"skill", "list", "--catalog", "--filter", "REPORT", "--tag", "Email", "--detailed"},
                    standin_.catalog_url());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Fetching " + standin_.catalog_url() + "...\n"
                   "orv.weekly (core, v1.2) ✓ installed\n"
                   "  Friday report\n"
                   "  tags: Reporting, email\n"
                   "orv.inbox (community, v3)\n"
                   "  Report on the inbox\n"
                   "  tags: email\n"
                   "\n"
                   "2 of 3 catalog entries shown.\n"
                   "(filters applied)\n");

  // An address with a query part is busted with "&_=".
  r = orv({"skill", "list", "--catalog"}, standin_.catalog_url() + "?v=1");
  EXPECT_EQ(r.code, 0) << r.err;
  // Without filters the count is the last line, with no "(filters applied)" after it.
  EXPECT_TRUE(r.out.ends_with("\n3 of 3 catalog entries shown.\n")) << r.out;
  const auto targets = standin_.targets();
  // Has to be an ASSERT, because both elements are indexed below. There is one request per
  // command, in the order they ran.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_TRUE(targets[0].starts_with("/skills/index.json?_=")) << targets[0];
  EXPECT_TRUE(targets[1].starts_with("/skills/index.json?v=1&_=")) << targets[1];
  // Whole seconds only.
  EXPECT_EQ(targets[0].find_first_not_of("0123456789", std::string("/skills/index.json?_=").size()),
            std::string::npos)
      << targets[0];
}

TEST_F(SkillCatalogCommand, FailuresExitOne) {
  // The key exists but holds an object, which is reported in the same way as a missing array.
  standin_.serve_index(R"({"entries": {}})");
  RunResult r = orv({"skill", "list", "--catalog"}, standin_.catalog_url());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Fetching " + standin_.catalog_url() + "...\n");
  EXPECT_NE(r.err.find("Error: catalog index missing 'entries' array"), std::string::npos) << r.err;

  r = orv({"skill", "list", "--catalog"}, standin_.base() + "/gone/index.json");
  EXPECT_EQ(r.code, 1);
  // Only the part up to "_=" is compared, since the value after it changes with time.
  EXPECT_NE(r.err.find("Error: could not fetch catalog index: HTTP 404 Not Found for " + standin_.base() +
                       "/gone/index.json?_="),
            std::string::npos)
      << r.err;

  // This address lies in a range reserved for documentation, and the command refuses it for its
  // plain http scheme.
  r = orv({"skill", "list", "--catalog"}, "http://192.0.2.1/skills/index.json");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: could not fetch catalog index: HTTP error: only https addresses are fetched: "
                       "http://192.0.2.1/skills/index.json?_="),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace orv::testing
