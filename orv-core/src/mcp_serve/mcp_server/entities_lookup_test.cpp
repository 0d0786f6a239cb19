// The names an entity lookup collects from its names value and free text:
// splitting, cleaning, the length and "none" rules and the de-duplication.
#include "mcp_server/entities_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

TEST(EntitiesLookupNames, FromTheNamesValue) {
  const std::string n120(120, 'n');
  const std::string n121(121, 'n');
  struct Case {
    const char* what;
    json names;
    Names want;
  };
  const Case cases[] = {
      {"one name", "Alice Brown", {"Alice Brown"}},
      {"comma inside a name splits it", "Smith, John", {"Smith", "John"}},
      {"semicolon and line feed split", "Ada;Bob\nCarol", {"Ada", "Bob", "Carol"}},
      {"a text holding a JSON array", R"(["Ada, Lovelace", 7, "Bob"])", {"Ada, Lovelace", "Bob"}},
      {"an array value", json::array({"Ada", json::object(), "Bob; Carol"}), {"Ada", "Bob; Carol"}},
      {"list marks and quotes", "- Ada\n* \"Bob\"\n\u2022 'Carol'\n  -  * Dan  ", {"Ada", "Bob", "Carol", "Dan"}},
      {"marks go from both ends", "- **Ada Lovelace**\n\u2022 Bob\u2022\n'Carol'-\nSmith-Jones", {"Ada Lovelace", "Bob", "Carol", "Smith-Jones"}},
      {"three words split at a comma and a semicolon", "Ada, Bob; Carol", {"Ada", "Bob", "Carol"}},
      {"a text of a JSON number is split", "42", {"42"}},
      {"none in any case, blanks and bare marks dropped", "none\nNONE\n None \n\n - \n\"\"\nNonesuch",
       {"Nonesuch"}},
      {"120 bytes kept, 121 dropped", n120 + "\n" + n121, {n120}},
      {"the same name in another case once, first kept", "Ada Lovelace\nada lovelace\n ADA LOVELACE ",
       {"Ada Lovelace"}},
      {"an array keeps the first spelling", json::array({"Ada", "ada ", 7}), {"Ada"}},
      {"Unicode letter case is folded for duplicates", "\u00c9mile\n\u00e9mile", {"\u00c9mile"}},
      {"a number is no names value", 42, {}},
      {"null", nullptr, {}},
      {"an object text is split as text", R"({"a":"Ada"})", {R"({"a":"Ada"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(collect_lookup_names(c.names, std::nullopt), c.want);
  }
}

TEST(EntitiesLookupNames, MinesTheFreeText) {
  // A calendar event list: attendee names and addresses at any depth, then
  // the capitalised names of the text itself.
  const std::string events =
      R"([{"summary":"Sync","attendees":[{"displayName":"Ada Lovelace","email":"ada@example.com"},)"
      R"({"email":"bob@example.org","other":{"displayName":"Carol King"}}],"displayName":7}])";
  // (The JSON text is mined as text after that, which adds what the entity
  // candidates find in it.)
  const Names from_events = collect_lookup_names("", events);
  ASSERT_GE(from_events.size(), 4u);
  EXPECT_EQ(Names(from_events.begin(), from_events.begin() + 4),
            (Names{"Ada Lovelace", "ada@example.com", "bob@example.org", "Carol King"}));

  // Plain text: only what the entity candidates find, after the names.
  const Names mined = collect_lookup_names("Dan", std::string_view("Lunch with Grace Hopper and @rsmith today"));
  ASSERT_FALSE(mined.empty());
  EXPECT_EQ(mined.front(), "Dan");
  EXPECT_NE(std::find(mined.begin(), mined.end(), "Grace Hopper"), mined.end());
  EXPECT_NE(std::find(mined.begin(), mined.end(), "@rsmith"), mined.end());

  // A mined name already asked for is asked once.
  EXPECT_EQ(collect_lookup_names("grace hopper", std::string_view("Lunch with Grace Hopper")),
            Names{"grace hopper"});
  EXPECT_TRUE(collect_lookup_names("", std::string_view("")).empty());
}

}  // namespace
}  // namespace orv::memory::entities
