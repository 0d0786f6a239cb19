/*
 * Pins down which tool names count as state-changing, using plain tables of strings and no
 * database or fixture. The first test covers how the rules interact: lower-casing, then the
 * read-only prefixes, then the verbs as substrings. The other two go through the verbs and the
 * prefixes one by one, so that dropping an entry from either list fails with the name of that
 * entry.
 */
#include "mutation_dedup/mutation_dedup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orv::mutation_dedup {
namespace {

TEST(IsMutationTool, ReadOnlyPrefixesWinOverVerbsAfterLowerCasing) {
  struct Case {
    std::string_view name;
    bool changes;
  };
  // "postgres_stats" counts as a change because it holds "post"; with "get_" in front the prefix
  // is met first and the verb is not looked for.
  const Case cases[] = {
      {"get_sent_messages", false},
      {"list_drafts", false},
      {"search_posts", false},
      {"Describe_Event", false},
      {"get_postgres_stats", false},
      {"FETCH_and_delete", false},
      {"view_", false},
      {"send_email", true},
      {"Archive_Thread", true},
      {"calendar_create_event", true},
      // Plain substrings, not words.
      {"editor_open", true},
      {"postgres_stats", true},
      // No underscore: no prefix applies, only the verbs are tested.
      {"post", true},
      {"get", false},
      {"listdelete", true},
      {"", false},
      // Unicode lower-casing: "ÉDIT" becomes "édit", which holds no "edit".
      {"\xC3\x89" "DIT", false},
      {"\xC3\x9C" "BER_SEND", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mutation_tool(c.name), c.changes) << c.name;
  }
}

TEST(IsMutationTool, EveryChangeVerbAloneIsAChange) {
  // Written out again because the list in the source is local to its file; a verb added there is
  // covered here once it is added to this list too.
  const std::string_view verbs[] = {
      "send",   "create", "delete",   "remove", "post",      "archive",  "trash",  "reply",
      "forward", "update", "insert",  "write",  "modify",    "edit",     "schedule", "cancel",
      "move",   "publish", "upload",  "submit", "broadcast", "announce",
  };
  for (std::string_view verb : verbs) {
    EXPECT_TRUE(is_mutation_tool(verb)) << verb;
  }
}

TEST(IsMutationTool, EveryReadOnlyPrefixHoldsOffAVerb) {
  const std::string_view prefixes[] = {"get_",   "list_",  "search_",   "fetch_",
                                       "read_",  "find_",  "show_",     "query_",
                                       "describe_", "check_", "view_"};
  for (std::string_view prefix : prefixes) {
    const std::string name = std::string(prefix) + "delete_all";
    EXPECT_FALSE(is_mutation_tool(name)) << name;
    // With "x" in front the prefix no longer starts the name, so "delete" counts again. This shows
    // that the prefix alone caused the result above.
    EXPECT_TRUE(is_mutation_tool("x" + name)) << name;
  }
}

}  // namespace
}  // namespace orv::mutation_dedup
