// JSON forms of the daemon's boundary records: what is read, refused and
// written, and in which key order.
#include "daemon/records.h"

#include <gtest/gtest.h>

namespace orv::daemon {
namespace {

TEST(FillRequestRecord, DefaultsExtraKeysAndRefusals) {
  const std::string only_url = R"({"url":"https://example.com/form"})";
  for (auto read :
       {+[](const std::string& t) { return read_fill_request_text(t); },
        +[](const std::string& t) { return read_fill_request(nlohmann::json::parse(t)); }}) {
    auto r = read(only_url);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, (FillRequest{"https://example.com/form", "", {}, false, false}));

    auto extra = read(R"({"url":"u","mode":"fast","title":"T","no_llm":true,)"
                      R"("fields":[{"id":"email","label":"E-mail"}],"learn_back_only":true})");
    ASSERT_TRUE(extra) << extra.error().chain();
    EXPECT_EQ(extra->title, "T");
    EXPECT_TRUE(extra->no_llm);
    EXPECT_TRUE(extra->learn_back_only);
    ASSERT_EQ(extra->form_fields.size(), 1u);
    EXPECT_EQ(extra->form_fields[0].label, "E-mail");

    for (const std::string& bad :
         {std::string(R"({"title":"no url"})"),
          std::string(R"({"url":"u","fields":[{"label":"no id"}]})"),
          std::string(R"({"url":"u","fields":[{"id":"a"},{"id":"b","options":"x"}]})"),
          std::string(R"({"url":5})")})
      EXPECT_FALSE(read(bad)) << bad;
  }
  EXPECT_EQ(
      read_fill_request_text(R"({"title":"x"})").error().message().rfind("missing field `url`", 0),
      0u);
  // Twice in the text is refused; a parsed payload already kept the last.
  const std::string twice = R"({"url":"a","url":"b"})";
  EXPECT_NE(read_fill_request_text(twice).error().message().find("duplicate field `url`"),
            std::string::npos);
  EXPECT_EQ(read_fill_request(nlohmann::json::parse(twice))->url, "b");
}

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
  section.items = nlohmann::json::parse(R"([{"ref":"r","id":1}])");
  section.note = "not checked";
  EXPECT_EQ(open_loops_json(section).dump(),
            R"({"state":"measured","items":[{"id":1,"ref":"r"}],"note":"not checked"})");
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
