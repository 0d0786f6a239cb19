// The one-time lift of "capture:ide:" from scope_deny: the in-place edit,
// the marker, and the re-read that refuses any other change.
#include "inject_select/policy_migration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::inject_select {
namespace {

using testing::read_file;
using testing::TempDir;

// Policy texts are written to a fresh folder, run through migrate_p4_config and compared byte for
// byte with what the file should hold afterwards. The marker is spelled out literally, line break
// and escapes included, and with_marker puts it behind the opening brace to build the expected
// text. A result of true goes with an edited file, while false and an error both go with the
// original bytes.
constexpr std::string_view kMarker =
    "\n  \"_p4_capture_ide_lifted\": \"2026-09-14 \u2014 F4: coding-session memory may travel to "
    "outside AIs. To undo, add \\\"capture:ide:\\\" back to scope_deny; this key stops the "
    "migration from removing it again.\",";

// The marker ends in a comma, so `after_brace` must begin with another member and bring the
// closing brace itself.
std::string with_marker(std::string_view after_brace) {
  return "{" + std::string(kMarker) + std::string(after_brace);
}

TEST(PolicyMigration, LiftsTheEntryOnceKeepingTheRestOfTheText) {
  TempDir dir;
  // The uneven spacing around "gap" is deliberate: parsing the file and writing it out again would
  // lose it.
  const auto file =
      dir.write("inject-config.json",
                "{\n  \"floor\": 0.8,\n  \"scope_deny\": [\"skill\", \"capture:ide:\"],\n"
                "  \"gap\":0.1 }\n");
  auto first = migrate_p4_config(dir.path());
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_file(file),
            with_marker("\n  \"floor\": 0.8,\n  \"scope_deny\": [\"skill\"],\n  \"gap\":0.1 }\n"));
  // A leftover temporary file from the atomic write would show up in the listing.
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"inject-config.json"});

  // The second run stops at the marker, before the list is looked at.
  auto second = migrate_p4_config(dir.path());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

TEST(PolicyMigration, EditsByTheEntrysPlaceInTheList) {
  struct Case {
    std::string_view list;
    std::string_view after;
  };
  // A lone entry goes by itself, and a leading one takes the comma and white space after it. An
  // entry in the middle takes the comma before it, because that match starts further left:
  // `"skill" , "capture:ide:", "workbench:"` loses `, "capture:ide:"` and keeps the second comma.
  const Case cases[] = {
      {R"(["capture:ide:"])", "[]"},
      {R"([ "capture:ide:" ,  "skill"])", R"([ "skill"])"},
      {R"(["skill" , "capture:ide:", "workbench:"])", R"(["skill" , "workbench:"])"},
      {"[\n    \"capture:ide:\",\n    \"skill\"\n  ]", "[\n    \"skill\"\n  ]"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto file =
        dir.write("inject-config.json", "{\"scope_deny\": " + std::string(c.list) + "}");
    auto r = migrate_p4_config(dir.path());
    ASSERT_TRUE(r) << c.list << ": " << r.error().chain();
    EXPECT_TRUE(*r) << c.list;
    EXPECT_EQ(read_file(file), with_marker("\"scope_deny\": " + std::string(c.after) + "}"))
        << c.list;
  }
}

TEST(PolicyMigration, NothingToDoLeavesTheFileAlone) {
  // Each text meets an early return, so the result is false and not an error, even for broken JSON
  // or bytes that are not UTF-8. The marker counts by its presence alone, so null is enough.
  const char* cases[] = {
      R"({"scope_deny": ["skill"]})",
      R"({"scope_deny": "capture:ide:"})",
      R"({"floor": 0.8})",
      R"(["capture:ide:"])",
      R"({"scope_deny": ["capture:ide:"],)",
      R"({"_p4_capture_ide_lifted": null, "scope_deny": ["capture:ide:"]})",
      "{\"scope_deny\": [\"capture:ide:\"], \"x\": \"\xff\"}",
  };
  for (const char* text : cases) {
    TempDir dir;
    const auto file = dir.write("inject-config.json", text);
    auto r = migrate_p4_config(dir.path());
    ASSERT_TRUE(r) << text << ": " << r.error().chain();
    EXPECT_FALSE(*r) << text;
    EXPECT_EQ(read_file(file), text);
  }
  // A missing file is nothing to do either, and none is created.
  TempDir empty;
  auto none = migrate_p4_config(empty.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(empty.listing().empty());
}

TEST(PolicyMigration, AnEditThatChangesMoreIsRefused) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // In the last case the first quoted "scope_deny" is the label's value, so the search takes the
  // next "[", that of "m". Removing the key there leaves `{: 1}`, which no longer parses.
  const Case cases[] = {
      // Only the first of two entries leaves the text; the re-read sees the second.
      {R"({"scope_deny": ["capture:ide:", "skill", "capture:ide:"]})",
       "migration would change more than the one scope_deny entry \u2014 left untouched"},
      // The quoted key first stands as a value: the edit lands in the wrong list.
      {R"({"label": "scope_deny", "keep": ["capture:ide:"], "scope_deny": ["capture:ide:"]})",
       "migration would change more than the one scope_deny entry \u2014 left untouched"},
      // The edit lands on an object key of the wrong list and breaks the text.
      {R"({"label": "scope_deny", "m": ["a", {"capture:ide:": 1}], "scope_deny": ["capture:ide:"]})",
       "migrated inject-config would not parse ("},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto file = dir.write("inject-config.json", c.text);
    auto r = migrate_p4_config(dir.path());
    ASSERT_FALSE(r) << c.text;
    const std::string error = r.error().chain();
    // An expected text ending in "(" is only the beginning of the message, as the parser's own
    // words follow. Just the two fixed ends are compared then.
    if (c.error.ends_with('(')) {
      EXPECT_TRUE(error.starts_with(c.error) && error.ends_with(") \u2014 left untouched"))
          << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // The re-read comes before the write, so a refused edit does not reach the disk.
    EXPECT_EQ(read_file(file), c.text);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"inject-config.json"});
  }
}

}  // namespace
}  // namespace orv::inject_select
