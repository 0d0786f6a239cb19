// JSON forms of the daemon's boundary records: what is read, refused and
// written, and in which key order.
#include "daemon/records.h"

#include <gtest/gtest.h>

namespace orv::daemon {
namespace {

// Pins the JSON text of the record writers by comparing dump() with literal strings, so a renamed
// key, a changed order or a null that vanishes fails a test. Each test builds its record by hand,
// writes it and, for the first two, changes fields and writes it again. The router test compares
// texts alone.
TEST(CaptureSiteRow, NeverCapturedSiteWritesNullsAndEveryCounterInKeyOrder) {
  CaptureSiteRow row;
  row.key = "chatgpt";
  row.label = "ChatGPT";
  row.capture = "dom";
  row.mechanism = "observer";
  row.verdict = "unvisited";
  row.history = "none";
  EXPECT_EQ(capture_site_json(row).dump(),
            R"({"capture":"dom","dup":0,"ext_build":null,"history":"none","key":"chatgpt",)"
            R"("label":"ChatGPT","last_capture_build":null,"last_capture_utc":null,)"
            R"("matched_sig":null,"mechanism":"observer","miss_empty":0,"miss_sig":null,)"
            R"("miss_unmatched":0,"note":null,"red":false,"seen":0,"stored":0,"turns_ever":0,)"
            R"("turns_window":0,"verdict":"unvisited","visited":false})");
  row.last_capture_utc = "2026-01-02T03:04:05Z";
  row.turns_ever = 7;
  row.red = true;
  // The value is const, so operator[] cannot add a missing key; the size check before the lookups
  // shows that filling an optional replaces its null and adds no key.
  const auto j = capture_site_json(row);
  EXPECT_EQ(j.size(), 21u);
  EXPECT_EQ(j["last_capture_utc"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(j["turns_ever"], 7);
  EXPECT_EQ(j["red"], true);
}

TEST(OpenLoopsSection, StateItemsThenNote) {
  OpenLoopsSection section{"unmeasured", nlohmann::json::array(), std::nullopt};
  EXPECT_EQ(open_loops_json(section).dump(), R"({"state":"unmeasured","items":[]})");
  section.state = "measured";
  // The item is given with "ref" before "id", yet the expected text has "id" first, because
  // parsing into plain json has already sorted it.
  section.items = nlohmann::json::parse(R"([{"ref":"r","id":1}])");
  section.note = "not checked";
  EXPECT_EQ(open_loops_json(section).dump(),
            R"({"state":"measured","items":[{"id":1,"ref":"r"}],"note":"not checked"})");
  // The indented form must start with "state" too. The 23 characters are the brace, the newline,
  // two spaces, "state" in quotes, the colon, a space and "measured" in quotes.
  EXPECT_EQ(open_loops_json(section).dump(2).substr(0, 23), "{\n  \"state\": \"measured\"");
}

TEST(EntityLookupHit, ResolvedOrNull) {
  EntityLookupHit miss{"Nobody", std::nullopt, nlohmann::json::array()};
  EXPECT_EQ(entity_lookup_hit_json(miss).dump(), R"({"facts":[],"name":"Nobody","resolved":null})");
  EntityLookupHit hit{"ann", ResolvedEntity{42, "Ann Lee", "person"},
                      nlohmann::json::parse(R"(["works at Acme"])")};
  EXPECT_EQ(
      entity_lookup_hit_json(hit).dump(),
      R"({"facts":["works at Acme"],"name":"ann","resolved":{"canonical":"Ann Lee","id":42,"kind":"person"}})");
}

TEST(RouterAction, TextsInDeclaredOrder) {
  // The table is written by hand, so a new enumerator goes untested until it gets a row here.
  const std::pair<RouterAction, std::string_view> all[] = {
      {RouterAction::Intent, "intent"},
      {RouterAction::Skill, "skill"},
      {RouterAction::Tool, "tool"},
      {RouterAction::RenderLens, "render_lens"},
      {RouterAction::LensAction, "lens_action"},
      {RouterAction::Chat, "chat"},
  };
  for (const auto& [action, text] : all) EXPECT_EQ(router_action_text(action), text);
}

}  // namespace
}  // namespace orv::daemon
