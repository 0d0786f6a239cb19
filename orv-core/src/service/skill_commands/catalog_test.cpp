// The catalogue helpers and `skill list --catalog` against a loopback
// stand-in: the index address and its cache buster, the raw-file base, the
// entry lookup, the filters, the installed marks and the failures.
#include "skill_commands/catalog.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/skills_http_standin.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using testing::SkillsHttpStandin;

// One guard serves the whole test, and each change to the setting is followed at once by the
// address it should give. A null value must lead back to the built-in address.
TEST(SkillCatalog, IndexAddressAndCacheBuster) {
  testing::EnvGuard env;
  env.set("ORV_SKILLS_CATALOG_URL", nullptr);
  EXPECT_TRUE(default_catalog_url().starts_with("https://"));
  EXPECT_TRUE(default_catalog_url().ends_with("skills/index.json"));
  EXPECT_EQ(catalog_url(), default_catalog_url());
  // Taken unchanged, also when empty or padded.
  env.set("ORV_SKILLS_CATALOG_URL", " http://127.0.0.1:1/i.json ");
  EXPECT_EQ(catalog_url(), " http://127.0.0.1:1/i.json ");
  env.set("ORV_SKILLS_CATALOG_URL", "");
  EXPECT_EQ(catalog_url(), "");
  // The byte 0xff cannot occur in UTF-8, so this setting is not text and the default address is
  // expected. That differs from the empty string above, which is kept as it is.
  env.set("ORV_SKILLS_CATALOG_URL", "http://x/\xff");
  EXPECT_EQ(catalog_url(), default_catalog_url());

  // The parameter is joined with "?" when the address has no query and with "&" when it has one. A
  // bare "?" at the end already counts as a query, which gives "?&_=5".
  EXPECT_EQ(cache_busted("https://h/skills/index.json", 1700000000), "https://h/skills/index.json?_=1700000000");
  EXPECT_EQ(cache_busted("https://h/index.json?token=a", 5), "https://h/index.json?token=a&_=5");
  EXPECT_EQ(cache_busted("https://h/?", 5), "https://h/?&_=5");
  // A time before the epoch is clamped, so -3 is sent as 0.
  EXPECT_EQ(cache_busted("https://h/i", -3), "https://h/i?_=0");
}

TEST(SkillCatalog, RawFileBase) {
  testing::EnvGuard env;
  env.set("ORV_SKILLS_GITHUB_URL", nullptr);
  env.set("ORV_SKILLS_RAW_URL", nullptr);
  const std::string refused = "only github.com source URLs supported; got '";
  // The second field is the expected base, and an empty one marks a refusal. Trailing slashes go
  // and then one ".git": "o/r.git.git//" becomes "o/r.git.git" and then "o/r.git". In "o/r/.git"
  // the slash left behind by the suffix has to go as well, leaving "o/r".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://github.com/o/r", "https://raw.githubusercontent.com/o/r/main"},
      {"https://github.com/o/r.git", "https://raw.githubusercontent.com/o/r/main"},
      {"https://github.com/o/r/", "https://raw.githubusercontent.com/o/r/main"},
      {"https://github.com/o/r.git.git//", "https://raw.githubusercontent.com/o/r.git.git/main"},
      {"https://github.com/o/r/.git", "https://raw.githubusercontent.com/o/r/main"},
      {"https://github.com/", ""},
      {"https://github.com", ""},
      {"http://github.com/o/r", ""},
      {"https://gitlab.com/o/r", ""},
      {"https://github.company.com/o/r", ""},
      {"", ""},
  };
  for (const auto& [repo, want] : cases) {
    const auto got = github_raw_base(repo, "main");
    if (want.empty()) {
      ASSERT_FALSE(got) << repo;
      // The refusal must quote the address as it was passed in, not a trimmed form.
      EXPECT_EQ(got.error().message(), refused + repo + "'");
    } else {
      // The assertion stops the test before the result is dereferenced, which needs a value to be
      // there.
      ASSERT_TRUE(got) << repo << ": " << got.error().message();
      EXPECT_EQ(*got, want) << repo;
    }
  }

  // The settings move both addresses; the refusal names the web host.
  env.set("ORV_SKILLS_GITHUB_URL", "http://127.0.0.1:4000/github/");
  env.set("ORV_SKILLS_RAW_URL", "http://127.0.0.1:4000/raw");
  // The web setting ends in a slash and the raw one does not, yet the owner and repository must be
  // joined with a single slash. The ".git" suffix is dropped here too.
  EXPECT_EQ(github_raw_base("http://127.0.0.1:4000/github/o/r.git", "v1").value(),
            "http://127.0.0.1:4000/raw/o/r/v1");
  EXPECT_EQ(github_raw_base("https://github.com/o/r", "v1").error().message(),
            "only 127.0.0.1 source URLs supported; got 'https://github.com/o/r'");
}

TEST(SkillCatalog, IndexEntryLookup) {
  // The elements before the first match are near misses: a number, a bare string equal to the id,
  // an id that is not a string, and an object without an id. The lookup has to pass over them
  // without failing.
  const auto entries = util::parse_json(
      R"([1, "orv.a", {"id": 7}, {"name": "orv.a"}, {"id": "orv.a", "n": 1}, {"id": "orv.a", "n": 2},
          {"id": "ORV.B", "n": 3}])");
  ASSERT_TRUE(entries);
  const auto hit = find_index_entry(*entries, "orv.a");
  ASSERT_TRUE(hit);
  // Two entries share the id, and the earlier one wins.
  EXPECT_EQ((*hit)["n"], 1);
  // Ids are compared exactly: "orv.b" does not find "ORV.B", and a trailing space is not trimmed.
  EXPECT_FALSE(find_index_entry(*entries, "orv.b"));
  EXPECT_FALSE(find_index_entry(*entries, "orv.a "));
  // Only an array is searched, so an object that itself carries the wanted id is no hit.
  EXPECT_FALSE(find_index_entry(nlohmann::json::object({{"id", "orv.a"}}), "orv.a"));
  EXPECT_FALSE(find_index_entry(nlohmann::json::array(), "orv.a"));
}

// A project folder as the working folder, with a skills folder, and the
// catalogue index served by the stand-in.
class CatalogListing : public ::testing::Test {
 protected:
  // The working folder belongs to the whole process, so the old one is saved before the change and
  // put back in TearDown. Otherwise later tests would run inside this test's folder.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    env_.set("ORV_SKILLS_CATALOG_URL", standin_.catalog_url().c_str());
  }
  // TearDown runs before the members are destroyed, so the process has left the temporary folder
  // by the time dir_ goes away.
  void TearDown() override { fs::current_path(old_cwd_); }

  // Runs the listing into a string. On an error only the error comes back, and lines written
  // before it, such as the "Fetching" line, are dropped.
  Result<std::string> list(std::optional<std::string_view> filter = std::nullopt,
                           std::optional<std::string_view> tag = std::nullopt) {
    std::string out;
    if (auto s = list_catalog(filter, tag, buffer_sink(out)); !s) return std::unexpected(s.error());
    return out;
  }

  testing::TempDir dir_;
  testing::EnvGuard env_;
  SkillsHttpStandin standin_;
  fs::path old_cwd_;
};

// The entries carry the edge cases: two share a skill_name, one has a number among its tags, one
// has no summary and an empty tag list, and the last has no fields at all.
constexpr std::string_view kIndex = R"({"entries": [
  {"id": "orv.weekly", "skill_name": "weekly-report", "version": "1.2", "tier": "core",
   "summary": "Friday Report for the team", "tags": ["Reporting", 3, "Email"]},
  {"id": "orv.other", "skill_name": "weekly-report", "version": "2", "tier": "community", "summary": "Same skill"},
  {"id": "deep-thinking", "skill_name": "thinker", "version": "0.1", "tier": "lab", "tags": []},
  {}
]})";

TEST_F(CatalogListing, ListsEveryEntryAndMarksInstalledOnes) {
  standin_.serve_index(std::string(kIndex));
  // The file lies two folders below "skills" and neither folder bears the skill's name, so the
  // mark has to come from the name in the front matter. It applies to both entries with that
  // skill_name.
  dir_.write("skills/mine/a/SKILL.md", "---\nname: weekly-report\n---\n");
  // Same name as an entry's id, not its skill_name: no mark.
  dir_.write("skills/deep-thinking/SKILL.md", "---\nname: deep-thinking\n---\n");
  // A skill file without front matter must not make the listing fail.
  dir_.write("skills/bad/SKILL.md", "not front matter");
  const auto out = list();
  ASSERT_TRUE(out) << out.error().message();
  // A missing summary still prints its indented line, while an empty or missing tag list prints
  // none. The number 3 is left out of the tags, and absent fields show as "?".
  EXPECT_EQ(*out, "Fetching " + standin_.catalog_url() + "...\n"
                  "orv.weekly (core, v1.2) ✓ installed\n"
                  "  Friday Report for the team\n"
                  "  tags: Reporting, Email\n"
                  "orv.other (community, v2) ✓ installed\n"
                  "  Same skill\n"
                  "deep-thinking (lab, v0.1)\n"
                  "  \n"
                  "? (?, v?)\n"
                  "  \n"
                  "\n"
                  "4 of 4 catalog entries shown.\n");
  // One listing makes one request. The cache buster is part of that request, although the
  // "Fetching" line shows the address without it.
  const auto targets = standin_.targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_TRUE(targets[0].starts_with("/skills/index.json?_=")) << targets[0];
}

TEST_F(CatalogListing, FiltersAndTags) {
  standin_.serve_index(std::string(kIndex));
  struct Case {
    std::optional<std::string_view> filter;
    std::optional<std::string_view> tag;
    std::vector<std::string> ids;
  };
  // The filter is a substring test, ignoring case, over an entry's joined texts. "team reporting"
  // matches across the end of the summary and the first tag, and "reporting email" across two
  // tags, the number between them being dropped. "report email" fails because "ing" follows
  // "Report". A tag must equal a whole tag, ignoring case, so "repor" finds nothing. An empty
  // filter matches every entry and an empty tag none. With both given, both must hold for the same
  // entry.
  const std::vector<Case> cases = {
      {"", std::nullopt, {"orv.weekly", "orv.other", "deep-thinking", "?"}},
      {"REPORT", std::nullopt, {"orv.weekly", "orv.other"}},
      {"reporting email", std::nullopt, {"orv.weekly"}},
      {"report email", std::nullopt, {}},
      {"team reporting", std::nullopt, {"orv.weekly"}},
      {"repor", std::nullopt, {"orv.weekly", "orv.other"}},
      {std::nullopt, "reporting", {"orv.weekly"}},
      {std::nullopt, "EMAIL", {"orv.weekly"}},
      {std::nullopt, "repor", {}},
      {std::nullopt, "3", {}},
      {std::nullopt, "", {}},
      {"same", "email", {}},
      {"thinker", std::nullopt, {"deep-thinking"}},
  };
  for (const auto& c : cases) {
    const auto out = list(c.filter, c.tag);
    ASSERT_TRUE(out) << out.error().message();
    std::vector<std::string> ids;
    std::string_view rest = *out;
    // Takes the output line by line. Every line, the last included, has to end in a newline,
    // because the step forward is counted from its position.
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      // Skips everything except the head lines of entries, which are the ones that start with an
      // id. The "(" test drops the closing "(filters applied)" line.
      if (line.empty() || line.starts_with(" ") || line.starts_with("Fetching") || line.starts_with("(") ||
          line.find("catalog entries shown") != std::string_view::npos)
        continue;
      // The id ends at the first space, so "orv.weekly (core, v1.2)" gives "orv.weekly". The entry
      // without fields gives "?".
      ids.emplace_back(line.substr(0, line.find(' ')));
    }
    const std::string label = std::string(c.filter.value_or("-")) + "/" + std::string(c.tag.value_or("-"));
    EXPECT_EQ(ids, c.ids) << label;
    // The closing note depends on a filter being given, not on its effect: the empty filter shows
    // 4 of 4 and still reports filters applied.
    EXPECT_TRUE(out->ends_with(std::to_string(c.ids.size()) + " of 4 catalog entries shown.\n(filters applied)\n"))
        << label << "\n" << *out;
  }
}

TEST_F(CatalogListing, AddressWithAQueryGetsAnAmpersand) {
  standin_.serve_index(R"({"entries": []})");
  const std::string address = standin_.catalog_url() + "?ref=main";
  env_.set("ORV_SKILLS_CATALOG_URL", address.c_str());
  const auto out = list();
  ASSERT_TRUE(out) << out.error().message();
  // An empty index is a success: the blank line and the count are printed with no entries above
  // them.
  EXPECT_EQ(*out, "Fetching " + address + "...\n\n0 of 0 catalog entries shown.\n");
  ASSERT_EQ(standin_.targets().size(), 1u);
  EXPECT_TRUE(standin_.targets()[0].starts_with("/skills/index.json?ref=main&_=")) << standin_.targets()[0];
}

TEST_F(CatalogListing, Failures) {
  // "entries" has to be present and an array. A bare array at the top level is refused too, not
  // taken as the entries themselves.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {R"({"entries": {}})", "catalog index missing 'entries' array"},
      {R"({"entries": "x"})", "catalog index missing 'entries' array"},
      {R"({"items": []})", "catalog index missing 'entries' array"},
      {R"([])", "catalog index missing 'entries' array"},
  };
  for (const auto& [body, message] : bodies) {
    standin_.serve_index(body);
    const auto out = list();
    ASSERT_FALSE(out) << body;
    EXPECT_EQ(out.error().message(), message) << body;
  }
  standin_.serve_index("{not json");
  auto out = list();
  ASSERT_FALSE(out);
  // Only the start is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(out.error().message().starts_with("catalog index is not valid JSON: ")) << out.error().message();

  standin_.fail(SkillsHttpStandin::kIndexPath, 500);
  out = list();
  ASSERT_FALSE(out);
  // The failure quotes the address that was requested, cache buster included. Its value changes
  // with the time, so the comparison stops at "?_=".
  EXPECT_TRUE(out.error().message().starts_with("could not fetch catalog index: HTTP 500 Internal Server Error for " +
                                                standin_.catalog_url() + "?_="))
      << out.error().message();

  // This host is neither https nor loopback, so the address check refuses it and no connection is
  // tried.
  env_.set("ORV_SKILLS_CATALOG_URL", "http://192.0.2.1/skills/index.json");
  out = list();
  ASSERT_FALSE(out);
  // The cache buster cannot be known beforehand, so the expected text borrows it from the message,
  // taking what follows the last "=". All text before it is still compared exactly.
  EXPECT_EQ(out.error().message(),
            "could not fetch catalog index: HTTP error: only https addresses are fetched: "
            "http://192.0.2.1/skills/index.json?_=" +
                out.error().message().substr(out.error().message().rfind('=') + 1));
}

// The project has no "skills" folder here, which must count as nothing installed rather than as an
// error.
TEST_F(CatalogListing, NoSkillsFolderMarksNothing) {
  standin_.serve_index(R"({"entries": [{"id": "a.b", "skill_name": "b", "version": "1", "tier": "t"}]})");
  const auto out = list();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(out->find("a.b (t, v1)\n"), std::string::npos) << *out;
  EXPECT_EQ(out->find("installed"), std::string::npos);
}

}  // namespace
}  // namespace orv::skill_commands
