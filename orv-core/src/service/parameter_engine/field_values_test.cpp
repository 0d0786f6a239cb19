// Tests of field values found in a sentence: each heuristic in its turn,
// the acceptability rule, and field names full of pattern characters.
#include "parameter_engine/field_values.h"

#include <gtest/gtest.h>

namespace orv::parameter_engine {
namespace {

TEST(FieldValues, HeuristicsInOrder) {
  const struct {
    const char* field;
    const char* query;
    std::optional<std::string> expected;
  } cases[] = {
      {"repo", "clone repo toolkit into work", "toolkit"},
      {"repo", "clone REPO   toolkit", "toolkit"},
      {"path", "read path notes.txt", std::nullopt},
      {"path", "read path a::b", std::nullopt},
      {"source_url", "fetch it from HTTPS://EXAMPLE.ORG/x now", "HTTPS://EXAMPLE.ORG/x"},
      {"docs_url", "see https://a.io/x. and http://b.io", "https://a.io/x."},
      {"URL", "go to http://a.b", "http://a.b"},
      // Not a url-like name: the address is not looked for.
      {"target", "go to http://a.b", std::nullopt},
      {"title", "name it \"Weekly plan\" today", "Weekly plan"},
      {"title", "name it \" spaced \" today", " spaced "},
      {"package", "please install lodash", "lodash"},
      {"package", "please install lodash.js", std::nullopt},
      {"package", "please install lodash.js for Frontend", "Frontend"},
      {"package", "please install lodash.js using Webpack", "Webpack"},
      {"name", "create widget now", "widget"},
      {"name", "reinstall widget", std::nullopt},
      {"owner", "These are notes", std::nullopt},
      {"owner", "Those are notes", std::nullopt},
      {"owner", "Alpha is ready", "Alpha"},
      {"owner", "Abcd is ready", std::nullopt},
      // Only the first identifier is looked at.
      {"owner", "Abcd then Longer-Name", std::nullopt},
      {"owner", "see My-Project2 soon", "My-Project2"},
      {"owner", "nothing here", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_field_value(c.field, c.query), c.expected) << c.field << " / " << c.query;
  }
}

TEST(FieldValues, FieldNameIsLiteralText) {
  // Pattern characters in a field name match themselves and never break the
  // expression.
  EXPECT_EQ(extract_field_value("items[", "set items[ alpha"), "alpha");
  EXPECT_EQ(extract_field_value("a.b", "set axb value"), std::nullopt);
  EXPECT_EQ(extract_field_value("a.b", "set a.b value"), "value");
  EXPECT_EQ(extract_field_value("(x|y)", "use y beta"), "y");
}

}  // namespace
}  // namespace orv::parameter_engine
