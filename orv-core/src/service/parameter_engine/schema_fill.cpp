// Filling arguments from an input schema, and shaping values to the types
// the schema declares.
#include "parameter_engine/schema_fill.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "parameter_engine/engine.h"
#include "parameter_engine/field_values.h"
#include "parameter_engine/smart_defaults.h"
#include "parameter_engine/word_lists.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

using json = nlohmann::json;

void trace(const ParameterEngine& engine, const std::string& line) {
  if (engine.tracing()) std::fprintf(stderr, "%s\n", line.c_str());
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The replace handler writes U+FFFD for invalid UTF-8, where a plain dump() would throw.
std::string dumped(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The "type" of the first member of a composition that names one.
std::string first_member_type(const json& members) {
  // Members without a type of their own, such as a bare reference, are passed over: a reference
  // followed by an integer member gives "integer".
  for (const auto& m : members) {
    if (m.is_object() && m.contains("type") && m["type"].is_string()) {
      return m["type"].get<std::string>();
    }
  }
  return "string";
}

// The target type of a property; none leaves the value as it is.
std::optional<std::string> target_type(const json& p) {
  if (!p.is_object()) return std::nullopt;
  // A composition wins over a "type" beside it, and the first of the three keys that holds an
  // array decides. If none of its members names a type, the answer is "string".
  for (std::string_view k : {"anyOf", "oneOf", "allOf"}) {
    auto it = p.find(std::string(k));
    if (it != p.end() && it->is_array()) return first_member_type(*it);
  }
  auto type = p.find("type");
  if (type == p.end()) return std::nullopt;
  if (type->is_array()) {
    // The first string in the list decides and later ones are not looked at: ["integer","null"]
    // gives "integer".
    for (const auto& t : *type) {
      if (!t.is_string()) continue;
      const std::string name = t.get<std::string>();
      if (name == "null") return "string";
      // A first name of four characters other than "null" leaves the
      // value as it is.
      if (name.size() == 4) return std::nullopt;
      return name;
    }
    return "string";
  }
  if (type->is_string()) return type->get<std::string>();
  return std::nullopt;
}

// Integers are tried first so that "42" stays 42 and not 42.0. Digits too large for 64 bits fall
// through to the floating-point reading. Text that is no number gives 0.
json to_number(std::string_view raw) {
  const std::string_view t = util::trim(raw);
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t v = 0;
    // from_chars accepts a minus sign but no plus sign, so only the plus is cut off.
    const std::string_view s = t[0] == '+' ? t.substr(1) : t;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return v;
  }
  // Decimal readings only: strtod would also take hexadecimal text.
  if (!t.empty() && t.find_first_of("xX") == std::string_view::npos) {
    // strtod needs a terminated string, which a string_view does not promise.
    std::string s(t);
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(s.c_str(), &end);
    // The whole text must have been consumed: "12abc" stops early and ends as 0.
    if (end == s.c_str() + s.size() && end != s.c_str()) {
      // "inf", "nan" and an overflow such as "1e999" become null, since JSON has no such numbers.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
  }
  return 0;
}

bool is_required(const std::vector<std::string>& names, std::string_view n) {
  return std::ranges::find(names, n) != names.end();
}

// Sample arguments for a tool whose schema names neither properties nor required fields. The tests
// are independent and their results add up: "github_search" gets owner and repo as well as tags,
// limit, error and query.
json demonstration(std::string_view tool) {
  json out = json::object();
  if (contains(tool, "memory") || contains(tool, "orchestrator")) out["agent_id"] = "qc_default";
  if (contains(tool, "sequential") || contains(tool, "thinking")) out["thoughtNumber"] = 1;
  if (contains(tool, "browser") || contains(tool, "audit")) out["url"] = std::string(kDemoUrl);
  if (contains(tool, "github")) {
    out["owner"] = "github";
    out["repo"] = "example";
  }
  // Compared word by word, because a substring test would also find "file" in "profile".
  for (const auto& w : split_ascii_words(tool)) {
    if (w == "file" || w == "files" || w == "filesystem") {
      out["path"] = "./";
      break;
    }
  }
  if (contains(tool, "stackoverflow") || contains(tool, "search")) {
    out["tags"] = json::array({"javascript", "typescript"});
    out["limit"] = 3;
    out["error"] = "undefined variable";
    out["query"] = "javascript error";
  }
  return out;
}

}  // namespace

// A schema that is no object, or a "required" that is no array, counts as requiring nothing. The
// order of the names is kept, and so are duplicates.
std::vector<std::string> required_names(const json& schema) {
  std::vector<std::string> out;
  if (!schema.is_object()) return out;
  auto r = schema.find("required");
  if (r == schema.end() || !r->is_array()) return out;
  for (const auto& item : *r) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Zero and false are not blank, so an optional argument with such a value is still sent.
bool is_blank(const json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return util::trim(v.get_ref<const std::string&>()).empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// A property without a usable type, or with a type name not handled below, leaves the value
// untouched. For "string", null becomes "" and other values become their JSON text, so 5 turns
// into "5".
json coerce_to_schema(const json& v, const json& p) {
  const auto target = target_type(p);
  if (!target) return v;
  const std::string& t = *target;
  if (t == "string") {
    if (v.is_null()) return "";
    if (v.is_string()) return v;
    return dumped(v);
  }
  if (t == "number" || t == "integer") {
    if (v.is_number()) return v;
    if (v.is_string()) return to_number(v.get_ref<const std::string&>());
    return 0;
  }
  if (t == "boolean") {
    if (v.is_boolean()) return v;
    if (v.is_string()) {
      const std::string s = util::to_lower(util::trim(v.get_ref<const std::string&>()));
      // Trimmed and lower-cased first, so " Yes " is true; text outside these four words is false.
      return s == "1" || s == "on" || s == "yes" || s == "true";
    }
    return false;
  }
  if (t == "array") {
    if (v.is_array()) return v;
    if (v.is_string()) {
      auto parsed = util::parse_json(v.get_ref<const std::string&>());
      // Text that is itself a JSON array, such as "[1,2]", is unpacked; other values are wrapped,
      // so "a" becomes ["a"].
      if (parsed && parsed->is_array()) return *parsed;
    }
    return json::array({v});
  }
  if (t == "object") {
    if (v.is_object()) return v;
    if (v.is_string()) {
      auto parsed = util::parse_json(v.get_ref<const std::string&>());
      if (parsed && parsed->is_object()) return *parsed;
    }
    // What cannot be read as an object becomes {}, which counts as blank, so an optional argument
    // is then left out.
    return json::object();
  }
  return v;
}

json default_for_type(ParameterEngine& engine, std::string_view name, const json& p,
                      std::string_view query) {
  (void)engine;
  // Only a plain string "type" is read here, so a property with a composition or a list of types
  // is handled as a string. The caller coerces the result to the target type afterwards.
  std::string t = "string";
  if (p.is_object() && p.contains("type") && p["type"].is_string())
    t = p["type"].get<std::string>();
  const std::string l = util::to_lower(name);
  if (t == "number" || t == "integer") {
    // The order matters for names that fit several tests: "portCount" gives 10, not 8080.
    if (contains(l, "count") || contains(l, "limit")) return 10;
    if (contains(l, "timeout")) return 30000;
    if (contains(l, "port")) return 8080;
    return 0;
  }
  // Booleans default to true, except where the name contains "verbose" or "debug".
  if (t == "boolean") return !(contains(l, "verbose") || contains(l, "debug"));
  if (t == "array") return json::array();
  if (t == "object") return json::object();
  if (t != "string") return nullptr;
  if (contains(l, "path") || contains(l, "file") || contains(l, "directory")) {
    // A path named in the query is preferred to the fixed defaults; a blank one falls through to
    // them.
    if (auto x = extract_field_value(name, query); x && !util::trim(*x).empty()) return *x;
    if (l == "filename") return "screenshots/screenshot.png";
    // A name with "file" alone skips this block and goes on to the tests below: "file_name" ends
    // as "default", "file" as empty text.
    if (contains(l, "path") || contains(l, "directory")) {
      std::error_code ec;
      // With the error code, a current folder that cannot be read gives "./" instead of an
      // exception.
      const auto cwd = std::filesystem::current_path(ec);
      return ec ? std::string("./") : util::to_valid_utf8(util::path_text(cwd));
    }
  }
  if (contains(l, "query") || contains(l, "text") || contains(l, "search")) {
    return util::trim(query).empty() ? std::string("general query") : std::string(query);
  }
  if (contains(l, "name")) return "default";
  return "";
}

// Each property takes its value from the first source that applies: its extractor, the schema's
// default, then a default by type and name. Blank optional values are left out, but blank required
// ones are kept for the last loop to replace. A failing extractor ends the whole call with an
// error naming the argument.
Result<json> generate_from_schema(ParameterEngine& engine, std::string_view server,
                                  std::string_view tool, const json& schema,
                                  std::string_view query) {
  json args = json::object();
  const std::string signature = fmt::format("{}::{}", server, tool);
  const auto required = required_names(schema);
  const json* props = nullptr;
  if (schema.is_object()) {
    if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) props = &*it;
  }
  if (props) {
    for (const auto& [name, p] : props->items()) {
      const std::string key = fmt::format("{}.{}", signature, name);
      const bool secret = is_secret_argument(name, p);
      trace(engine, fmt::format("🔍 generate_from_schema: Looking for extractor '{}' for field '{}'",
                                key, name));
      // A fresh context for each property, so that switching tracing off for a secret does not
      // carry over to the next one.
      auto ctx = engine.eval_context();
      // The rule language traces the values it produces; not those of secrets.
      if (secret) ctx.trace = false;
      auto ran = run_extractor(ctx, key, query);
      if (!ran) {
        return fail(fmt::format("argument '{}' of {}: {}", name, signature, ran.error().chain()));
      }
      // An extractor that exists has the last word among the sources: even if its value is blank,
      // the schema's default is not consulted.
      if (*ran) {
        json w = coerce_to_schema(**ran, p);
        trace(engine, fmt::format("   ✅ Applied extractor for '{}': {}", name,
                                  secret ? std::string("\"***\"") : dumped(w)));
        if (!is_blank(w) || is_required(required, name)) {
          args[name] = std::move(w);
        } else {
          trace(
              engine,
              fmt::format("   ⏭️  Omitting optional '{}' — extractor produced a blank value",
                          name));
        }
        continue;
      }
      trace(engine, fmt::format("   ⚠️ No extractor found for '{}' (key: '{}'), using fallback",
                                name, key));
      if (p.is_object() && p.contains("default")) {
        // Taken as written, with neither coercion nor a blank test, so an optional default of ""
        // is sent.
        args[name] = p["default"];
        continue;
      }
      // The coercion matters where default_for_type saw no plain type: a property "n" with anyOf
      // integer gets "" there, which becomes 0 here.
      json w = coerce_to_schema(default_for_type(engine, name, p, query), p);
      if (!is_blank(w) || is_required(required, name)) {
        args[name] = std::move(w);
      } else {
        trace(engine, fmt::format("   ⏭️  Omitting optional '{}' — no value to send", name));
      }
    }
  }
  // Required properties already have an entry from the loop above, so this fills names that
  // "properties" does not describe, or all of them when there are no properties.
  for (const auto& name : required) {
    if (args.contains(name)) continue;
    auto ctx = engine.eval_context();
    args[name] = smart_default(ctx, name, query);
  }
  // After the loop above, args can be empty here only if nothing is required.
  if (!props && args.empty()) args = demonstration(tool);
  // This pass must come last, as it replaces the null and blank texts kept above for required
  // names. Empty arrays and objects are accepted as values and stay.
  for (const auto& name : required) {
    auto it = args.find(name);
    if (it == args.end()) continue;
    if (it->is_null()) {
      trace(engine,
            fmt::format("⚠️ Required field '{}' is null, replacing with smart default", name));
    } else if (it->is_string() && util::trim(it->get_ref<const std::string&>()).empty()) {
      trace(engine,
            fmt::format("⚠️ Required field '{}' is empty, replacing with smart default", name));
    } else {
      continue;
    }
    auto ctx = engine.eval_context();
    *it = smart_default(ctx, name, query);
  }
  return args;
}

}  // namespace orv::parameter_engine
