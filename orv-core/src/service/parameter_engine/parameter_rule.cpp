// Parameter rules: the JSON text form, the built-in rule, the rule derived
// from an input schema, and the sealing of secret defaults for storage.
#include "parameter_engine/parameter_rule.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include "config/json_record.h"
#include "credential_crypto/credential_crypto.h"
#include "util/env.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

using json = nlohmann::json;
using Kind = FieldGenerator::Kind;

void trace(const std::string& line) {
  if (env::get("DEBUG")) std::fprintf(stderr, "%s\n", line.c_str());
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::ranges::any_of(parts, [&](std::string_view p) { return contains(text, p); });
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += util::quoted(items[i]);
  }
  return out + "]";
}

// The pointer leads into schema and is valid only while that lives unchanged. A missing level or
// one of the wrong type gives null, so callers need a single check.
const json* property_of(const json& schema, std::string_view name) {
  if (!schema.is_object()) return nullptr;
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return nullptr;
  auto p = props->find(std::string(name));
  return p == props->end() ? nullptr : &*p;
}

}  // namespace

Result<ParameterRule> ParameterRule::from_json(std::string_view text) {
  return config::json_record::read_text<ParameterRule>(text);
}

// Members are written by hand, so one added to fields() needs a line here as well, or from_json
// would miss a required key in the text written here.
std::string ParameterRule::to_json() const {
  // ordered_json keeps the order of insertion; the plain json type would sort the keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["tool_signature"] = tool_signature;
  out["required_fields"] = required_fields;
  auto generators = nlohmann::ordered_json::object();
  for (const auto& [field, g] : field_generators) {
    auto one = nlohmann::ordered_json::object();
    one[std::string(kind_name(g.kind))] = g.text;
    generators[field] = std::move(one);
  }
  out["field_generators"] = std::move(generators);
  out["patterns"] = patterns;
  out["success_count"] = success_count;
  out["last_used"] = last_used;
  // With the replace handler, ill-formed UTF-8 in a field is written as the replacement character;
  // the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ParameterRule figma_rule() {
  ParameterRule rule;
  rule.tool_signature = "Figma-Context-MCP::get_figma_data";
  rule.required_fields = {"fileKey"};
  // The leading "[" and closing "}" are what send this text to the regular expression branch of
  // from_query when no extractor answers to it.
  rule.field_generators["fileKey"] = FieldGenerator{Kind::FromQuery, "[A-Za-z0-9]{22}"};
  rule.patterns = {"figma.*([A-Za-z0-9]{22})"};
  return rule;
}

// Works in three passes: required fields, generators, patterns. The first two read the schema and
// fall back to the tool's name when it yields nothing; the patterns come from the name alone.
ParameterRule extract_required_fields(std::string_view server_name, std::string_view tool_name,
                                      const json& input_schema) {
  trace(fmt::format("🔧 KISS Phase 3: Generating rule for {}::{}", server_name, tool_name));
  ParameterRule rule;
  rule.tool_signature = fmt::format("{}::{}", server_name, tool_name);
  const std::string lower_tool = util::to_lower(tool_name);

  // Stays null when the schema has no usable "properties", which skips both property loops and
  // leaves the work to the name-based fallbacks.
  const json* properties = nullptr;
  if (input_schema.is_object()) {
    if (auto r = input_schema.find("required"); r != input_schema.end() && r->is_array()) {
      for (const auto& item : *r) {
        if (!item.is_string()) continue;
        trace(fmt::format("🔍 extract_required_fields: Found required field '{}' in schema",
                          item.get<std::string>()));
        rule.required_fields.push_back(item.get<std::string>());
      }
    }
    if (auto p = input_schema.find("properties"); p != input_schema.end() && p->is_object()) {
      properties = &*p;
    }
  }
  if (properties) {
    for (const auto& [name, _] : properties->items()) {
      // Keeps a property already named by "required" from being added a second time.
      if (std::ranges::find(rule.required_fields, name) != rule.required_fields.end()) continue;
      // Matches any part of the lowered name, so "fileKey" counts through "file" without being
      // listed in "required".
      if (contains_any(util::to_lower(name), {"id", "path", "file", "url", "name", "query", "text",
                                              "content", "message"})) {
        trace(fmt::format("🔍 extract_required_fields: Auto-detected required field '{}'", name));
        rule.required_fields.push_back(name);
      }
    }
  }
  if (rule.required_fields.empty()) {
    // Guarantees at least one required field. The first match wins: "search_files" gives "path",
    // because "file" is tested before "search".
    rule.required_fields.push_back(contains(lower_tool, "file")     ? "path"
                                   : contains(lower_tool, "search") ? "query"
                                   : contains(lower_tool, "get")    ? "id"
                                                                    : "query");
  }
  trace(fmt::format("🔍 extract_required_fields: Extracted {} required fields: {}",
                    rule.required_fields.size(), list_text(rule.required_fields)));

  auto& gens = rule.field_generators;
  if (properties) {
    for (const auto& [name, prop] : properties->items()) {
      // This has the key form "server::tool.field", so from_query can fall back to extracting by
      // the field name when no extractor is configured under it.
      const std::string extractor = fmt::format("{}.{}", rule.tool_signature, name);
      const std::string lower = util::to_lower(name);
      FieldGenerator g;
      const json* def = prop.is_object() && prop.contains("default") ? &prop["default"] : nullptr;
      // A text default beats both name and type. Other defaults are not used: a "limit" with the
      // default 5 still gets "10" below.
      if (def && def->is_string()) {
        // The payload has to equal the schema's default, since seal_secret_defaults recognises a
        // secret by comparing the two.
        g = {Kind::Static, def->get<std::string>()};
      } else if (contains_any(lower, {"path", "url"})) {
        g = {Kind::FromQuery, extractor};
      } else if (contains(lower, "id")) {
        // The order of these tests decides: "message_id" gets an identifier because "id" is tested
        // before "message", while "pathId" was already taken by "path".
        g = {Kind::SmartDefault, "Generate unique identifier"};
      } else if (contains_any(lower, {"query", "text", "content", "message", "name"})) {
        g = {Kind::FromQuery, extractor};
      } else if (contains_any(lower, {"count", "limit"})) {
        g = {Kind::SmartDefault, "10"};
      } else if (contains(lower, "timeout")) {
        g = {Kind::SmartDefault, "30000"};
      } else {
        // Reached when the name gave no hint. A missing type, or a list of types instead of one
        // text, leaves t empty and ends in the query extractor.
        const json* type = prop.is_object() && prop.contains("type") ? &prop["type"] : nullptr;
        const std::string t = type && type->is_string() ? type->get<std::string>() : "";
        if (t == "array") {
          g = {Kind::SmartDefault, "[]"};
        } else if (t == "integer" || t == "number") {
          g = {Kind::SmartDefault, "1"};
        } else if (t == "boolean") {
          g = {Kind::SmartDefault, "true"};
        } else if (t == "object") {
          g = {Kind::SmartDefault, "{}"};
        } else {
          g = {Kind::FromQuery, extractor};
        }
      }
      gens[name] = std::move(g);
    }
  }
  // Also reached when "properties" is present but empty.
  if (gens.empty()) {
    if (contains_any(lower_tool, {"file", "read", "write"})) {
      // The wording matters: from_query recognises the opening "Extract " and the closing " from
      // query".
      gens["path"] = {Kind::FromQuery, "Extract file path from query"};
      gens["content"] = {Kind::FromQuery, "Extract content from query"};
    } else if (contains(lower_tool, "search")) {
      gens["query"] = {Kind::FromQuery, "Use entire query"};
      gens["limit"] = {Kind::SmartDefault, "10"};
    } else if (contains_any(lower_tool, {"get", "info"})) {
      gens["id"] = {Kind::FromQuery, "Extract ID from query"};
    } else {
      gens["query"] = {Kind::FromQuery, "Use entire query"};
    }
  }

  auto& pats = rule.patterns;
  pats.push_back(lower_tool);
  std::string_view rest = tool_name;
  while (true) {
    const auto cut = rest.find('_');
    const std::string_view piece = rest.substr(0, cut);
    // Drops pieces of one or two bytes, and the empty ones between doubled underscores.
    // "get_figma_data" gives "get", "figma" and "data".
    if (piece.size() > 2) pats.push_back(util::to_lower(piece));
    if (cut == std::string_view::npos) break;
    // A trailing underscore leaves rest empty; the next round then finds no cut and ends the loop.
    rest.remove_prefix(cut + 1);
  }
  struct VerbGroup {
    std::string_view word;
    std::array<std::string_view, 3> group;
  };
  static constexpr std::array<VerbGroup, 6> kVerbs = {{
      {"get", {"get", "show", "list"}},
      {"create", {"create", "add", "new"}},
      {"update", {"update", "modify", "change"}},
      {"delete", {"delete", "remove", "clear"}},
      {"read", {"read", "open", "view"}},
      {"write", {"write", "save", "edit"}},
  }};
  bool grouped = false;
  // Only the leading word of a group is looked for, and the first hit ends the search.
  // "get_or_create" takes just the "get" group, and "list_files" matches none and gets "tool".
  for (const auto& v : kVerbs) {
    if (!contains(lower_tool, v.word)) continue;
    for (auto w : v.group) pats.emplace_back(w);
    grouped = true;
    break;
  }
  if (!grouped) pats.emplace_back("tool");
  // std::unique removes only neighbouring equals, so the sort must come first. For
  // "get_figma_data" the word "get" arrives both as a piece and from its group, and is kept once.
  std::ranges::sort(pats);
  pats.erase(std::unique(pats.begin(), pats.end()), pats.end());

  trace(fmt::format("🔧 Generated rule for {}: {} required fields ({}), {} generators, {} patterns",
                    rule.tool_signature, rule.required_fields.size(),
                    list_text(rule.required_fields), gens.size(), pats.size()));
  return rule;
}

// The schema can only add secrecy: when neither mark is present, the name still decides. The
// "writeOnly" mark must be the boolean true; the text "true" does not count.
bool is_secret_argument(std::string_view name, const json& property_schema) {
  if (property_schema.is_object()) {
    if (auto f = property_schema.find("format");
        f != property_schema.end() && f->is_string() && *f == "password")
      return true;
    if (auto w = property_schema.find("writeOnly");
        w != property_schema.end() && w->is_boolean() && w->get<bool>())
      return true;
  }
  return util::is_secret_name(name);
}

// Fields are sealed one after another in place, so after an error the rule may hold some payloads
// already sealed.
Status seal_secret_defaults(ParameterRule& rule, const json& input_schema,
                            const project::Root& root) {
  for (auto& [field, g] : rule.field_generators) {
    if (g.kind != Kind::Static) continue;
    const json* prop = property_of(input_schema, field);
    if (!prop || !prop->is_object()) continue;
    auto def = prop->find("default");
    // Only a payload still equal to the schema's default is sealed. This also makes a second call
    // harmless, since a sealed text no longer equals the default.
    if (def == prop->end() || !def->is_string() || def->get<std::string>() != g.text) continue;
    if (!is_secret_argument(field, *prop)) continue;
    auto sealed = credential_crypto::encrypt_credential(root, g.text);
    if (!sealed) {
      return fail(sealed.error().context(
          fmt::format("seal the default of '{}' of {}", field, rule.tool_signature)));
    }
    g.text = *std::move(sealed);
  }
  return {};
}

std::vector<std::string> open_secret_defaults(ParameterRule& rule, const project::Root& root) {
  std::vector<std::string> unreadable;
  // The loop header has no increment because erase already returns the next element; every other
  // path must advance the iterator itself.
  for (auto it = rule.field_generators.begin(); it != rule.field_generators.end();) {
    auto& g = it->second;
    if (g.kind != Kind::Static || !g.text.starts_with(credential_crypto::kInstallPrefix)) {
      ++it;
      continue;
    }
    auto outcome = credential_crypto::decrypt_credential(root, g.text);
    if (auto* d = std::get_if<credential_crypto::Decrypted>(&outcome)) {
      g.text = std::move(d->plaintext);
      ++it;
    } else if (std::holds_alternative<credential_crypto::Unreadable>(outcome)) {
      // The name has to be copied before the erase, which destroys the key it->first refers to.
      unreadable.push_back(it->first);
      it = rule.field_generators.erase(it);
    } else {
      // Any other outcome keeps the generator and its payload as they were read.
      ++it;
    }
  }
  return unreadable;
}

}  // namespace orv::parameter_engine
