// Time placeholders and the read-only reading of tool names, on tables of
// cases.
#include "skill_proposer/time_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

using nlohmann::json;

TEST(TimeRules, PlaceholderOfAWholeDateOrDateAndTime) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The times one minute off either edge, 23:58 and 00:01, pin NOW against the two day-edge
  // placeholders, while the seconds vary to show that they do not count.
  const std::vector<Case> cases = {
      {"2025-03-01", "{{TODAY}}"},
      {"2025-13-45", "{{TODAY}}"},  // the pattern does not check the date exists
      {"2025-03-01T00:00:59+02:00", "{{TODAY_START}}"},
      {"2025-03-01T00:00:00", "{{TODAY_START}}"},
      {"2025-03-01T23:59:00", "{{TODAY_END}}"},
      {"2025-03-01T23:59:59.999-0500", "{{TODAY_END}}"},
      {"2025-03-01T09:30:00.123Z", "{{NOW}}"},
      {"2025-03-01T23:58:59", "{{NOW}}"},
      {"2025-03-01T24:00:00", "{{NOW}}"},
      {"2025-03-01T00:01:00", "{{NOW}}"},
      // Arabic-Indic digits are decimal digits too; an hour in them is not "00".
      {"\u0662\u0660\u0662\u0665-\u0660\u0663-\u0660\u0661", "{{TODAY}}"},
      {"2025-03-01T\u0660\u0660:\u0660\u0660:00", "{{NOW}}"},
      {"due 2025-03-01", std::nullopt},
      {"2025-03-01 09:30", std::nullopt},
      {"2025-3-1", std::nullopt},
      {"2025-03-01T09:30", std::nullopt},
      {"2025-03-01\n", std::nullopt},  // the whole text, not a line of it
      {"x\n2025-03-01", std::nullopt},
      {"2025-03-01T09:30:00z", std::nullopt},
      {"2025-03-01T09:30:00+02", std::nullopt},
      {"", std::nullopt},
      {"2025-03-01\xff", std::nullopt},  // not UTF-8
  };
  for (const auto& tc : cases) {
    // The quotes make an empty text or a trailing newline visible in a failure message.
    SCOPED_TRACE("'" + tc.text + "'");
    const auto got = time_placeholder(tc.text);
    // The view is copied into an owning string so that both sides of the comparison have the same
    // optional type.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, tc.want);
  }
}

TEST(TimeRules, ReplacesTextsAtAnyDepthAndNothingElse) {
  // The first key is itself a date and must survive while its value changes. The number 20250301
  // and the date inside a longer note look like dates but must stay as they are.
  const json in = json::parse(R"({
    "2025-03-01": "2025-03-01T23:59:00",
    "when": ["2025-03-01", {"from": "2025-03-01T00:00:00Z", "n": 20250301}],
    "note": "due 2025-03-01", "flag": true, "none": null, "count": 3.5
  })");
  const json want = json::parse(R"({
    "2025-03-01": "{{TODAY_END}}",
    "when": ["{{TODAY}}", {"from": "{{TODAY_START}}", "n": 20250301}],
    "note": "due 2025-03-01", "flag": true, "none": null, "count": 3.5
  })");
  EXPECT_EQ(replace_times_with_placeholders(in), want);
  // A bare string or number at the root takes the same path as a nested one; no enclosing
  // container is needed.
  EXPECT_EQ(replace_times_with_placeholders(json("2025-03-01T09:30:00Z")), json("{{NOW}}"));
  EXPECT_EQ(replace_times_with_placeholders(json(20250301)), json(20250301));
}

TEST(TimeRules, ToolNamesReadOnlyOrChangingBySubstrings) {
  struct Case {
    std::string name;
    bool read_only;
  };
  const std::vector<Case> cases = {
      {"list_events", true},
      {"search_messages", true},
      {"get_status", true},
      {"Get_Events", true},
      {"preview_file", true},    // holds "view"
      {"checkout_cart", true},   // holds "check" and no mutation word
      {"send_email", false},
      {"get_settings", false},   // holds "set"
      {"list_addresses", false}, // holds "add"
      {"run_report", false},     // neither kind of word
      {"", false},
      {"CHEC\u212A_mail", true},  // the Kelvin sign lower-cases to an ASCII "k"
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("'" + tc.name + "'");
    EXPECT_EQ(is_read_only_tool(tc.name), tc.read_only);
  }
}

TEST(TimeRules, EveryWordOfBothListsDecides) {
  // The words are written out again because the lists are local to the .cpp file. A word added
  // there is checked here only once it is added to this loop too.
  for (std::string_view word : {"create", "send", "update", "delete", "remove", "post", "write",
                                "put", "patch", "add", "set", "insert", "move", "archive", "draft",
                                "reply", "edit", "upload", "schedule", "cancel", "approve", "merge",
                                "close"}) {
    SCOPED_TRACE(word);
    // "get_" alone would make the name read-only, so a false result can only come from the
    // mutation word.
    EXPECT_FALSE(is_read_only_tool(std::string("get_") + std::string(word)));
  }
  for (std::string_view word : {"get", "list", "search", "read", "fetch", "show", "find", "query",
                                "lookup", "describe", "view", "info", "status", "check"}) {
    SCOPED_TRACE(word);
    // "x_" holds no word of either list, so the true result comes from the read word. It also
    // shows that no read word contains a mutation word, which would turn the answer to false.
    EXPECT_TRUE(is_read_only_tool(std::string("x_") + std::string(word)));
  }
}

}  // namespace
}  // namespace orv::skill_proposer
