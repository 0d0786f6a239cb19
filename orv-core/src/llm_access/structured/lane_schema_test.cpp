/*
 * Checks the registry of compiled lane schemas and the files that may replace them. The first
 * tests pass an empty root, so they exercise the compiled schemas: one walks each schema for
 * closed objects and runs validate_schema() on a sample answer that must pass, another feeds
 * answers that must fail with an exact message. The later tests write override files into
 * temporary projects and compare the returned schema and the text on standard error. The last one
 * changes the working folder and ORV_PROJECT_PATH, which belong to the whole process.
 */
#include "structured/lane_schema.h"

#include <gtest/gtest.h>

#include <map>

#include "structured/validate_schema.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::structured {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One answer each lane's schema must accept.
const std::map<std::string_view, const char*> kGoodAnswers{
    {"entity_kinds",
     R"({"entities":[{"entity":0,"kind":"not_an_entity"},{"entity":1,"kind":"handle"}]})"},
    {"entity_relations",
     R"({"relations":[{"pair":0,"predicate":"blocked_by","subject":"b"},
                      {"pair":1,"predicate":"none","subject":"a","confidence":"low"}]})"},
    {"tag_classify", R"({"facts":[{"fact":3,"tag":"DEAD_END"},{"fact":4,"tag":"IDENTITY"}]})"},
    {"keygen_questions", R"({"facts":[{"fact":0,"questions":["what port?","which host?"]}]})"},
    {"document_card",
     R"({"sufficient":true,"title":"T","what":"W","answers":["a"],"entities":[],"not_about":"",
         "derived_from":[1,2]})"},
    {"conversation_summary",
     R"({"decisions":[{"text":"d","msg":2}],"open_asks":[{"text":"q","asked_by":"assistant","msg":3}],
         "entities":[{"name":"Ana","kind":"person","msg":1}],"last_state":{"text":"s","msg":4}})"},
    {"commitment_extract",
     R"({"commitments":[{"what":"send deck","party":"Ana","direction":"i_owe","due_text":"Friday",
                         "due_at":"2026-12-25","due_precision":"date","confidence":0.8}],
         "closes":[{"matches":"c1","evidence":"sent","confidence":1}]})"},
    {"extraction_facts",
     R"({"facts":[{"text":"Uses SQLite","tag":"DECISION","questions":["db?"]}]})"},
};

// Every object schema in `schema` closes its members.
void expect_closed_objects(const json& schema, const std::string& where) {
  if (schema.is_object()) {
    // A `properties` map is walked as an object too, but it has no "type" of "object" itself, so
    // only real object schemas are held to the rule.
    if (schema.value("type", "") == "object") {
      // A schema that leaves additionalProperties out counts as open, since the default here is
      // true, and so fails.
      EXPECT_EQ(schema.value("additionalProperties", json(true)), json(false)) << where;
    }
    // The location grows by one key per level, for example
    // "entity_kinds/properties/entities/items".
    for (const auto& [key, sub] : schema.items()) expect_closed_objects(sub, where + "/" + key);
  } else if (schema.is_array()) {
    // Array elements keep the location of their array, without an index.
    for (const auto& sub : schema) expect_closed_objects(sub, where);
  }
}

// validate_schema() does not check additionalProperties, so accepting the sample answer would not
// show that a schema is closed; the separate walk covers that.
TEST(LaneSchema, EveryLaneHasAClosedSchemaThatAcceptsItsAnswers) {
  // A ninth lane fails here, and a renamed one at the lookup in kGoodAnswers, so registry and
  // samples have to change together.
  ASSERT_EQ(lane_names().size(), 8u);
  for (std::string_view lane : lane_names()) {
    auto s = lane_schema(lane, fs::path{});
    // An ASSERT rather than an EXPECT, because the lines below read through the result.
    ASSERT_TRUE(s) << lane << ": " << s.error().message();
    EXPECT_EQ(s->name, lane);
    EXPECT_TRUE(s->description.ends_with(".")) << lane;
    expect_closed_objects(s->schema, std::string(lane));
    // Stops before at(), which would throw for a lane that has no sample.
    ASSERT_TRUE(kGoodAnswers.contains(lane)) << lane;
    EXPECT_EQ(validate_schema(s->schema, json::parse(kGoodAnswers.at(lane)), "$"), std::nullopt)
        << lane;
  }
}

// Every row holds one answer and the complete message it must give, location included.
// validate_schema() stops at the first violation, so the order of its checks matters: the
// document_card row has a string for `sufficient`, yet the missing 'title' is reported, because
// required members are checked before the types of those present.
TEST(LaneSchema, CompiledShapesRejectWhatTheLaneForbids) {
  struct Case {
    const char* lane;
    const char* answer;
    const char* violation;
  };
  const Case cases[] = {
      {"entity_kinds", R"({"entities":[{"entity":0,"kind":"company"}]})",
       R"($.entities[0].kind: "company" not in enum)"},
      {"entity_relations", R"({"relations":[{"pair":0,"predicate":"uses"}]})",
       "$.relations[0]: missing required 'subject'"},
      {"entity_relations",
       R"({"relations":[{"pair":0,"predicate":"uses","subject":"a","confidence":"sure"}]})",
       R"($.relations[0].confidence: "sure" not in enum)"},
      {"tag_classify", R"({"facts":[{"fact":0,"tag":"DIGEST"}]})",
       R"($.facts[0].tag: "DIGEST" not in enum)"},
      {"keygen_questions", R"({"facts":[{"fact":0,"questions":[1]}]})",
       "$.facts[0].questions[0]: expected string, got integer"},
      {"document_card", R"({"sufficient":"yes"})", "$: missing required 'title'"},
      {"conversation_summary",
       R"({"decisions":[],"open_asks":[{"text":"q","asked_by":"bot","msg":1}],
         "entities":[],"last_state":{"text":"s","msg":1}})",
       R"($.open_asks[0].asked_by: "bot" not in enum)"},
      {"commitment_extract", R"({"commitments":[],"closes":[{"matches":"c","evidence":"e"}]})",
       "$.closes[0]: missing required 'confidence'"},
      {"extraction_facts", R"({"facts":[{"text":"x","tag":"PREF"}]})",
       "$.facts[0]: missing required 'questions'"},
  };
  for (const auto& c : cases) {
    auto s = lane_schema(c.lane, fs::path{});
    ASSERT_TRUE(s) << c.lane;
    // An answer that is wrongly accepted gives nullopt, which never equals a string, so it fails
    // here as well.
    EXPECT_EQ(validate_schema(s->schema, json::parse(c.answer), "$"), std::string(c.violation))
        << c.lane;
  }
}

// The name is one letter short of "entity_kinds", which shows that a near match is refused and
// that the message repeats the name as it was asked for.
TEST(LaneSchema, UnknownLaneIsNamed) {
  auto s = lane_schema("entity_kind", fs::path{});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "unknown structured lane 'entity_kind'");
}

// Covers three outcomes with one project: tag_classify has an override that parses, entity_kinds
// has one that does not, and keygen_questions has none.
TEST(LaneSchema, ProjectOverridesReplaceOrAreIgnored) {
  orv::testing::TempDir project;
  // The override need not resemble the lane's own schema; an array type is chosen because it
  // cannot be mistaken for the compiled object schema.
  const fs::path good = project.write(".orv/schemas/tag_classify.json", R"({"type":"array"})");
  const fs::path bad = project.write(".orv/schemas/entity_kinds.json", "{not json");

  ::testing::internal::CaptureStderr();
  auto replaced = lane_schema("tag_classify", project.path());
  // The whole output is compared, so a second line or a different spelling of the path fails too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[structured] lane 'tag_classify' using runtime override " + good.string() + "\n");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->schema, json::parse(R"({"type":"array"})"));
  // The override supplies the schema alone; the name remains that of the lane.
  EXPECT_EQ(replaced->name, "tag_classify");

  ::testing::internal::CaptureStderr();
  auto kept = lane_schema("entity_kinds", project.path());
  const std::string warn = ::testing::internal::GetCapturedStderr();
  // Only the start and the end of the line are fixed, since the text between them comes from the
  // JSON library's parse error.
  EXPECT_TRUE(warn.starts_with("[structured] WARN malformed override " + bad.string() +
                               " ([json.exception.parse_error"))
      << warn;
  EXPECT_TRUE(warn.ends_with(") — using compiled default\n")) << warn;
  ASSERT_TRUE(kept);
  // The compiled schema is an object, so this shows that the malformed file did not take its
  // place.
  EXPECT_EQ(kept->schema.value("type", ""), "object");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(lane_schema("keygen_questions", project.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Both folders hold an override for tag_classify with different types, so the type that comes back
// tells which folder was read: "string" for the project, "null" for the working folder, "object"
// for the compiled schema.
TEST(LaneSchema, OverridesComeFromTheProjectNeverTheWorkingFolder) {
  orv::testing::TempDir project;
  orv::testing::TempDir elsewhere;
  project.write(".orv/schemas/tag_classify.json", R"({"type":"string"})");
  elsewhere.write(".orv/schemas/tag_classify.json", R"({"type":"null"})");
  // Only the working folder overrides this lane, so reading it by mistake would give "null"
  // instead of the compiled "object".
  elsewhere.write(".orv/schemas/keygen_questions.json", R"({"type":"null"})");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(elsewhere.path());

  {
    orv::testing::ScopedEnv root("ORV_PROJECT_PATH", project.path().c_str());
    ::testing::internal::CaptureStderr();
    auto tag = lane_schema("tag_classify");
    auto keys = lane_schema("keygen_questions");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tag && keys);
    EXPECT_EQ(tag->schema, json::parse(R"({"type":"string"})"));
    // The project has no file for this lane, and the search ends there instead of moving on to the
    // working folder.
    EXPECT_EQ(keys->schema.value("type", ""), "object");
  }
  {
    orv::testing::ScopedEnv root("ORV_PROJECT_PATH", nullptr);
    auto tag = lane_schema("tag_classify");
    ASSERT_TRUE(tag);
    // With no project named by the environment, neither "string" nor "null" may appear, although
    // the working folder still holds an override for this lane.
    EXPECT_EQ(tag->schema.value("type", ""), "object");
  }
  fs::current_path(old_cwd);
}

}  // namespace
}  // namespace orv::structured
