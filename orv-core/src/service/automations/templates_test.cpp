// Template rendering: placeholders, path resolution over objects and
// arrays, value texts, and JSON-valued rendering of tool arguments.
#include "automations/templates.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::automations {
namespace {

using json = nlohmann::json;

// Checks template rendering mostly on one shared event, which trigger_context wraps so that its
// fields are reached through "trigger". The first tests render plain text, where a path that does
// not resolve vanishes and a malformed placeholder stays as written. The last ones render whole
// JSON values, where a rendered string may turn back into an object or array.
json sample_context() {
  return trigger_context(json::parse(
      R"({"name":"Ana","n":2.5,"ok":true,"none":null,"items":[{"n":1},{"n":2}]})"));
}

TEST(RenderTemplate, Table) {
  const json ctx = sample_context();
  struct Case {
    const char* tmpl;
    const char* want;
  };
  // A blank inside the path makes "{{ trigger name }}" no placeholder, so it stays, while
  // "items[1]" is well formed but names a missing key and gives nothing. In "{{{trigger.name}}}"
  // the scan fails at the first brace, since a third brace cannot start a path, and succeeds one
  // character on, which leaves one brace on each side. Whole objects print with sorted keys, the
  // order in which nlohmann::json keeps them.
  const Case cases[] = {
      {"Hello {{trigger.name}}", "Hello Ana"},
      {"Hello {{ trigger.name }}", "Hello Ana"},
      {"Hello {{\t\ntrigger.name  }}!", "Hello Ana!"},
      {"no placeholder at all", "no placeholder at all"},
      {"{{ trigger name }}", "{{ trigger name }}"},
      {"{{}}", "{{}}"},
      {"{{trigger.missing}} x", " x"},
      {"{{trigger.none}}", ""},
      {"{{trigger.n}} and {{trigger.ok}}", "2.5 and true"},
      {"{{trigger.items.1.n}}", "2"},
      {"{{trigger.items.+1.n}}", "2"},
      {"{{trigger.items.-1.n}}", ""},
      {"{{trigger.items.5.n}}", ""},
      {"{{trigger.items[1].n}}", ""},
      {"{{trigger.items.+.n}}|{{trigger.items..n}}|{{trigger.items.1x.n}}", "||"},
      {"{{trigger.items.99999999999999999999999.n}}", ""},
      {"{{trigger.items}}", R"([{"n":1},{"n":2}])"},
      {"{{trigger}}", R"({"items":[{"n":1},{"n":2}],"n":2.5,"name":"Ana","none":null,"ok":true})"},
      {"{{trigger.name.x}}", ""},
      {"{{trigger.n.x}}", ""},
      {"{{{trigger.name}}}", "{Ana}"},
      {"a{{trigger.name}}b{{trigger.name}}c", "aAnabAnac"},
      {"{{trigger.name", "{{trigger.name"},
      {"{{ $(rm -rf x) }}", "{{ $(rm -rf x) }}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_template(c.tmpl, ctx), c.want) << c.tmpl;
}

TEST(RenderTemplate, KeysAreExactAndCaseSensitive) {
  // Brackets and dashes are plain key characters: "items[0]" is looked up as one key of the
  // object, not as an index into an array.
  const json ctx = json::parse(R"({"trigger":{"Name":"x","items[0]":"bracket","a-b":"dash"}})");
  EXPECT_EQ(render_template("{{trigger.name}}", ctx), "");
  EXPECT_EQ(render_template("{{trigger.Name}}", ctx), "x");
  EXPECT_EQ(render_template("{{trigger.items[0]}}", ctx), "bracket");
  EXPECT_EQ(render_template("{{trigger.a-b}}", ctx), "dash");
}

TEST(RenderTemplate, EmptyContextRemovesEveryPlaceholder) {
  // An unresolved placeholder takes only its own characters with it; the brackets and the blank
  // around it remain.
  EXPECT_EQ(render_template("[{{trigger.id}}] {{x}}", json::object()), "[] ");
}

TEST(TemplateValueText, EachKind) {
  EXPECT_EQ(template_value_text(json(nullptr)), "");
  EXPECT_EQ(template_value_text(json("a \"b\"")), "a \"b\"");
  EXPECT_EQ(template_value_text(json(false)), "false");
  EXPECT_EQ(template_value_text(json(7)), "7");
  // The text comes from the parsed value, not from the source, so the keys are sorted and the
  // blank after the comma is gone.
  EXPECT_EQ(template_value_text(json::parse(R"({"b":1,"a":[1, 2]})")), R"({"a":[1,2],"b":1})");
}

TEST(RenderJsonTemplates, PlaceholderOfAnObjectBecomesThatObject) {
  const json ctx = sample_context();
  const json out = render_json_templates(json::parse(R"({"q":"{{trigger.items}}","k":3})"), ctx);
  EXPECT_EQ(out, json::parse(R"({"q":[{"n":1},{"n":2}],"k":3})"));

  // The leading blank makes the first rendered character something other than "{" or "[", so the
  // result stays text although it holds JSON.
  const json spaced = render_json_templates(json::parse(R"({"q":" {{trigger.items}}"})"), ctx);
  EXPECT_EQ(spaced["q"], json(R"( [{"n":1},{"n":2}])"));
}

TEST(RenderJsonTemplates, ActionResultStaysAnObject) {
  json ctx = sample_context();
  // An earlier action's result sits beside "trigger" in the context. "{{action1}}" renders to text
  // starting with "{" and is parsed back into an object, while "{{action1.id}}" gives the plain
  // string "t-1".
  ctx["action1"] = json::parse(R"({"id":"t-1","tags":["a"]})");
  const json out =
      render_json_templates(json::parse(R"({"parent":"{{action1}}","id":"{{action1.id}}"})"), ctx);
  EXPECT_EQ(out, json::parse(R"({"parent":{"id":"t-1","tags":["a"]},"id":"t-1"})"));
}

TEST(RenderJsonTemplates, WalksArraysKeepsKeysAndScalars) {
  const json ctx = sample_context();
  // The placeholder in the key must survive, as only values are rendered. "broken" starts with "{"
  // but does not parse, so its rendered text is kept.
  const json in = json::parse(
      R"({"{{trigger.name}}":["{{trigger.name}}",1,null,false,{"deep":"{{trigger.n}}"}],)"
      R"("broken":"{not json {{trigger.name}}","text":"{{trigger.ok}}"})");
  const json out = render_json_templates(in, ctx);
  EXPECT_EQ(out, json::parse(R"({"{{trigger.name}}":["Ana",1,null,false,{"deep":"2.5"}],)"
                             R"("broken":"{not json Ana","text":"true"})"));
  // A rendered scalar stays text: only "{" or "[" at the very start parses.
  EXPECT_TRUE(out["{{trigger.name}}"][4]["deep"].is_string());
  // A bare string at the top level follows the same rule as one nested in an object, and a number
  // comes back unchanged.
  EXPECT_EQ(render_json_templates(json("{{trigger.items}}"), ctx), ctx["trigger"]["items"]);
  EXPECT_EQ(render_json_templates(json(4.5), ctx), json(4.5));
}

}  // namespace
}  // namespace orv::automations
