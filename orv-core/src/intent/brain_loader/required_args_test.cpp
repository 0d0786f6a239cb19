/*
 * Runs the missing-argument check and the app-name completion on literal JSON values, with no
 * other set-up. The first tests settle what counts as missing and what oddly shaped schemas or
 * arguments give. The later ones pass a fresh arguments value to the completion, which changes it
 * in place, and compare the whole value afterwards, so a stray extra member would fail them too.
 * The last test joins both steps: complete first, then ask what is still missing.
 */
#include "brain_loader/required_args.h"

#include <gtest/gtest.h>

#include <string>

#include "util/json_instances.h"

namespace orv::brain_loader {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

TEST(SchemaRequiredFields, MissingMeansAbsentNullBlankOrEmptyArray) {
  const json schema = {{"required", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}}};
  // "a" is left out, and b, c and d hold the null, blank and empty-array forms. e to i hold
  // values, among them false, 0 and {}, so exactly a to d are reported.
  const json args = {
      {"b", nullptr}, {"c", " \t\n"},        {"d", json::array()}, {"e", false},
      {"f", 0},       {"g", json::object()}, {"h", "x"},           {"i", json::array({1})}};
  EXPECT_EQ(schema_required_fields(schema, args), (Names{"a", "b", "c", "d"}));
  // Unicode white space counts as blank too (U+3000, ideographic space).
  EXPECT_EQ(schema_required_fields({{"required", {"q"}}}, {{"q", "\xE3\x80\x80"}}), Names{"q"});
}

TEST(SchemaRequiredFields, OrderRepeatsAndOddShapes) {
  // 7 and the object {"k": 1} are skipped as non-texts, and "z" is reported once for each time it
  // is listed.
  EXPECT_EQ(schema_required_fields({{"required", {"z", 7, "a", {{"k", 1}}, "z"}}}, json::object()),
            (Names{"z", "a", "z"}));
  // Arguments that are no object miss every text name.
  EXPECT_EQ(schema_required_fields({{"required", {"x", "y"}}}, "text"), (Names{"x", "y"}));
  // Holding the text "x" as an array element does not supply an argument named "x".
  EXPECT_EQ(schema_required_fields({{"required", {"x"}}}, json::array({"x"})), Names{"x"});
  // No "required", a "required" that is no array, and a schema that is no object each end the
  // check before the arguments are looked at.
  EXPECT_TRUE(schema_required_fields(json::object(), json::object()).empty());
  EXPECT_TRUE(schema_required_fields({{"required", "x"}}, json::object()).empty());
  EXPECT_TRUE(schema_required_fields(json::array(), json::object()).empty());
}

struct AppCase {
  std::string query;
  std::optional<std::string> app;  // none: "app" stays missing
};

TEST(DetectAppOpenIntent, NamesTheApplication) {
  const json schema = {{"required", {"app"}}};
  // The capture is lazy and stops at the first ending that fits: " to" cuts "back to the future"
  // to "Back", and the dot cuts "tool2.0-beta" to "Tool2". It holds one character plus at most 40
  // more, so 41 x's fit and 42 reach no ending.
  const std::vector<AppCase> cases = {
      {"open Spotify", "Spotify"},
      {"please launch the calculator app and play music", "Calculator"},
      {"switch to my slack.", "Slack"},
      {"go to google chrome then search for news", "Google Chrome"},
      {"start visual studio code", "Visual Studio Code"},
      {"open iTunes", "ITunes"},
      {"open back to the future", "Back"},
      {"open mail.app", "Mail"},
      {"launch tool2.0-beta, please", "Tool2"},
      {"Open  the   Notes app", "Notes"},
      {"SWITCH\tTO  Terminal", "Terminal"},
      {"  open firefox  ", "Firefox"},
      {"reopen mail", std::nullopt},
      {"open " + std::string(50, 'x'), std::nullopt},
      {"open " + std::string(41, 'x'), "X" + std::string(40, 'x')},
      {"open " + std::string(42, 'x'), std::nullopt},
      {"play some music", std::nullopt},
      {"open ", std::nullopt},
  };
  for (const auto& c : cases) {
    json args = json::object();
    detect_app_open_intent(schema, args, c.query);
    if (c.app) {
      EXPECT_EQ(args, (json{{"app", *c.app}})) << c.query;
    } else {
      EXPECT_EQ(args, json::object()) << c.query;
    }
  }
}

TEST(DetectAppOpenIntent, TouchesOnlyAMissingRequiredApp) {
  const json schema = {{"required", {"app"}}};
  json blank = {{"app", "   "}};
  detect_app_open_intent(schema, blank, "open Notes");
  EXPECT_EQ(blank, (json{{"app", "Notes"}}));

  json given_false = {{"app", false}};
  detect_app_open_intent(schema, given_false, "open Notes");
  EXPECT_EQ(given_false, (json{{"app", false}}));

  json given = {{"app", "Mail"}};
  detect_app_open_intent(schema, given, "open Notes");
  EXPECT_EQ(given, (json{{"app", "Mail"}}));

  // Listing "app" under "properties" alone does not make it required.
  json not_required = json::object();
  detect_app_open_intent({{"required", {"name"}}, {"properties", {{"app", {}}}}}, not_required,
                         "open Notes");
  EXPECT_EQ(not_required, json::object());

  // "app" counts as missing here, but a text has no members to write it to, so it stays unchanged.
  json text = "open Notes";
  detect_app_open_intent(schema, text, "open Notes");
  EXPECT_EQ(text, "open Notes");
  EXPECT_EQ(schema_required_fields(schema, text), Names{"app"});
}

TEST(DetectAppOpenIntent, ThenOnlyTheOtherRequiredNamesRemain) {
  const json schema = {{"required", {"server", "app"}}};
  // The empty "app" counts as missing and is filled; "server" is never guessed and stays on the
  // list.
  json args = {{"app", ""}};
  detect_app_open_intent(schema, args, "launch Terminal");
  EXPECT_EQ(args, (json{{"app", "Terminal"}}));
  EXPECT_EQ(schema_required_fields(schema, args), Names{"server"});
}

}  // namespace
}  // namespace orv::brain_loader
