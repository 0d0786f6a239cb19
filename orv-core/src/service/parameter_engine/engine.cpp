// One generation of tool arguments: cache, rule path or schema path, the
// refusal of invented targets for tools that change things, and the
// memories of the call injected last.
#include "parameter_engine/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "mutation_dedup/mutation_dedup.h"
#include "parameter_engine/diagrams.h"
#include "parameter_engine/generators.h"
#include "parameter_engine/kernel_flag.h"
#include "parameter_engine/schema_fill.h"
#include "parameter_engine/smart_defaults.h"
#include "parameter_engine/word_lists.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

using json = nlohmann::json;
using Kind = FieldGenerator::Kind;

// Produces the JSON arguments of a tool call from a free-text query. generate_parameters is the
// way in: it looks in the engine's cache, then follows the rule stored under "server::tool", or
// the tool's input schema when there is no such rule. The result is checked for invented required
// values, cached, and only then given the memories of the call's context. The engine object holds
// what the steps share: configuration, rules, cache, llm and the trace switch. Argument values
// pass a secrecy check before this code puts them in a trace line.
bool tracing_on() { return env::get("DEBUG").has_value(); }

// Looks at DEBUG only, not at the engine's `traces`, so neither quietly nor a context's `trace`
// silences lines written here. Callers must mask argument values themselves, with shown or
// redact_secrets.
void trace(const std::string& line) {
  if (tracing_on()) std::fprintf(stderr, "%s\n", line.c_str());
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Anything but a string reads as empty text, so callers need no type check.
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The result points into `schema` and is valid only while that object lives unchanged. Null means
// that the schema is no object, has no "properties" object or does not declare the name.
const json* property_schema(const json& schema, std::string_view name) {
  if (!schema.is_object()) return nullptr;
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return nullptr;
  auto p = props->find(std::string(name));
  return p == props->end() ? nullptr : &*p;
}

// A field the schema does not declare is still judged, by its name and a null schema.
bool secret_field(std::string_view name, const json& schema) {
  const json* p = property_schema(schema, name);
  return is_secret_argument(name, p ? *p : json());
}

// A value as a trace line shows it: a secret argument's value never.
std::string shown(std::string_view field, const json& value, const json& schema) {
  if (secret_field(field, schema)) return "\"***\"";
  // The replace handler substitutes invalid UTF-8; the default one would throw out of a mere
  // trace.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string cache_key(std::string_view signature, std::string_view query, const json& schema) {
  // Lengths first, so that no signature, query and schema text run together.
  const std::string schema_text = schema.dump(-1, ' ', false, json::error_handler_t::replace);
  // "fs::read" with the query "a b" gives "8:fs::read|3:a b|" and then the schema text. The
  // context is not part of the key, which is why cached arguments must not contain memories.
  return fmt::format("{}:{}|{}:{}|{}", signature.size(), signature, query.size(), query,
                     schema_text);
}

std::string wrap(std::string_view field, std::string_view signature, const Error& e) {
  return fmt::format("argument '{}' of {}: {}", field, signature, e.chain());
}

bool looks_like_diagram(std::string_view code) {
  return contains(code, "@startuml") || (contains(code, "class ") && contains(code, "}")) ||
         contains(code, "->") || contains(code, "graph ") || contains(code, "digraph ");
}

// Replaces code that does not look like a diagram with source made from the query. Arguments
// without both "code" and "diagram_type" are left alone, as other tools have no use for this.
void repair_diagram(json& args, std::string_view query) {
  if (!args.contains("code") || !args.contains("diagram_type")) return;
  const std::string code = text_of(args["code"]);
  // Both tests must hold to keep the code: "A->B" has an arrow but only 4 characters and is
  // replaced, "A -> B" with 6 is kept.
  if (looks_like_diagram(code) && util::trim(code).size() >= 5) return;
  // A diagram type already given is kept; only a blank one is detected from the query.
  if (util::trim(text_of(args["diagram_type"])).empty()) {
    args["diagram_type"] = detect_diagram_type(query);
  }
  args["code"] = generate_diagram_code(query);
}

// The texts the engine puts where the query gave nothing.
bool is_placeholder(std::string_view value) {
  static constexpr std::string_view kSamples[] = {
      "./",     "cline",      "qc_default",         "example",
      "github", "test query", "undefined variable", kPlaceholderUrl,
      kDemoUrl};
  // The whole value must equal a sample; a longer text that merely contains one is no placeholder.
  if (std::ranges::find(kSamples, value) != std::end(kSamples)) return true;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  // If the working folder cannot be read, the value counts as a real one.
  return !ec && value == util::path_text(cwd);
}

// For a tool that changes things, a required argument holding only a
// placeholder (one the query does not itself contain) was invented: better
// no call than a write to the working folder or a post to a sample address.
Status refuse_invented(std::string_view server, std::string_view tool,
                       const std::vector<std::string>& required, const json& args,
                       std::string_view query) {
  // An empty status means the call may go ahead, which holds at once for tools that change
  // nothing.
  if (!mutation_dedup::is_mutation_tool(tool) || !args.is_object()) return {};
  for (const auto& field : required) {
    auto it = args.find(field);
    // Missing fields and values other than strings are passed over: only a string can be one of
    // the placeholders.
    if (it == args.end() || !it->is_string()) continue;
    const std::string value = it->get<std::string>();
    // A value the query itself contains was asked for: "./" passes for "clean ./ now" but is
    // refused for "clean the folder".
    if (is_placeholder(value) && !contains(query, value)) {
      return fail(fmt::format(
          "refused: no value for required argument '{}' of {}::{} in the query — pass it "
          "explicitly",
          field, server, tool));
    }
  }
  return {};
}

// Runs `work` with the engine's traces off when `quiet`.
template <class F>
auto quietly(ParameterEngine& engine, bool quiet, F work) {
  if (!quiet) return work();
  // The setting is changed on the engine because apply_generator takes the engine, not a context.
  // The old value is put back rather than reset, so a caller's own choice survives.
  const auto saved = engine.traces;
  engine.traces = false;
  auto out = work();
  engine.traces = saved;
  return out;
}

}  // namespace

ParameterEngine::ParameterEngine() = default;

// The context points to the engine's config and llm, so it must not outlive the engine. Callers
// may change its `trace` without touching the engine's setting.
EvalContext ParameterEngine::eval_context() {
  EvalContext ctx;
  ctx.config = &config;
  ctx.llm = &llm;
  ctx.project_root = project_root;
  ctx.llm_cap = llm_cap;
  ctx.trace = traces;
  return ctx;
}

std::optional<std::string> ParameterEngine::describe_extractor(std::string_view name) const {
  auto found = config.extractors.find(std::string(name));
  // The description is tried only after the plain name, so an extractor named "path" hides
  // "Extract path from query".
  if (found == config.extractors.end()) found = config.extractors.find(fmt::format("Extract {} from query", name));
  if (found == config.extractors.end()) return std::nullopt;
  const ExtractionPattern& pattern = found->second;
  if (pattern.is_simple()) return fmt::format("Simple({})", util::quoted(pattern.simple()));
  const StructuredPattern& s = pattern.structured();
  nlohmann::json options = nlohmann::json::object();
  // Collecting the options in a JSON object sorts them by key, which keeps the text stable
  // whatever order they are stored in.
  for (const auto& [key, value] : s.options) options[key] = value;
  return fmt::format("Structured {{ pattern_type: {}, value: {}, options: {} }}", util::quoted(s.pattern_type),
                     util::quoted(s.value), options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A value set on the engine wins over DEBUG, in both directions.
bool ParameterEngine::tracing() const { return traces ? *traces : tracing_on(); }

project::Root ParameterEngine::root() const {
  // A folder set on the engine takes the place of the search for one.
  if (!project_root.empty()) return project::Root{project_root};
  return project::Root{project::resolve_project_root()};
}

// Expects lower-case text and returns at the first hit, so the order ranks the intents: "find the
// disk error" gives "system_storage_analysis", although it also holds "error" and "find".
std::string_view query_intent(std::string_view q) {
  if (contains(q, "cpu") || contains(q, "processor")) return "system_cpu_analysis";
  if (contains(q, "memory") || contains(q, "ram")) return "system_memory_analysis";
  if (contains(q, "disk") || contains(q, "storage")) return "system_storage_analysis";
  if (contains(q, "code") || contains(q, "analyze")) return "code_analysis";
  if (contains(q, "error") || contains(q, "debug")) return "error_debugging";
  if (contains(q, "search") || contains(q, "find")) return "information_search";
  return "general_query";
}

std::vector<std::string> collect_memory_bullets(const json& memories) {
  if (!memories.is_array()) return {};
  return memory_lines(memories.get<std::vector<json>>());
}

// Adds the context's memories to one argument that can carry them. Without memories, or without a
// fitting property in the schema, the arguments stay as they are, so that no undeclared argument
// is added.
void inject_memory_context(json& arguments, const json& input_schema, const json* context) {
  if (!context || !context->is_object()) return;
  auto memories = context->find("memories");
  if (memories == context->end() || !memories->is_array() || memories->empty()) return;
  std::string joined;
  for (const auto& line : collect_memory_bullets(*memories)) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  if (joined.empty() || !input_schema.is_object()) return;
  auto props = input_schema.find("properties");
  if (props == input_schema.end() || !props->is_object() || props->empty()) return;
  std::string key;
  // Listed by preference: a schema that declares both "memory" and "context" gets the text in
  // "context".
  for (std::string_view k : {"context", "memory", "additional_context", "system_context"}) {
    if (props->contains(std::string(k))) {
      key = k;
      break;
    }
  }
  if (key.empty() || !arguments.is_object()) return;
  const std::string existing = arguments.contains(key) ? text_of(arguments[key]) : "";
  // Text already in the argument stays in front, with the memories set off below it by a heading.
  arguments[key] = existing.empty()
                       ? joined
                       : fmt::format("{}\n\n--- Relevant memories ---\n{}", existing, joined);
}

// Works on a copy, so the real arguments keep their values. Only top-level names are judged, and
// anything but an object comes back as it is.
json redact_secrets(const json& arguments, const json& input_schema) {
  if (!arguments.is_object()) return arguments;
  json out = arguments;
  for (auto& [name, value] : out.items()) {
    if (secret_field(name, input_schema)) value = "***";
  }
  return out;
}

Result<json> generate_from_rule(ParameterEngine& engine, const ParameterRule& rule,
                                std::string_view query, const json* input_schema) {
  json args = json::object();
  const std::string& signature = rule.tool_signature;
  // A signature without "::" names no server and tool, so there is no extractor key to build: only
  // the rule's own generators run, and a field without one is left out instead of getting a
  // default.
  if (!contains(signature, "::")) {
    for (const auto& field : rule.required_fields) {
      auto g = rule.field_generators.find(field);
      if (g == rule.field_generators.end()) continue;
      auto value = apply_generator(engine, g->second, query);
      if (!value) return fail(wrap(field, signature, value.error()));
      args[field] = *std::move(value);
    }
    return args;
  }
  const json no_schema;
  // `no_schema` must outlive this reference. Being null, it leaves the secrecy of a field to be
  // judged by its name.
  const json& schema = input_schema ? *input_schema : no_schema;
  for (const auto& field : rule.required_fields) {
    // The configuration key joins signature and field, as in "fs::read.path".
    const std::string key = fmt::format("{}.{}", signature, field);
    trace(
        fmt::format("🔍 generate_from_rule: Trying TOML extractor '{}' for field '{}'", key, field));
    // A new context for each field keeps a secret's silenced trace from carrying over to the next
    // one.
    auto ctx = engine.eval_context();
    const bool secret = secret_field(field, schema);
    // The rule language traces the values it produces; not those of secrets.
    if (secret) ctx.trace = false;
    auto extracted = run_extractor(ctx, key, query);
    // A failing extractor ends the whole generation; only a missing or empty result moves on to
    // the rule's generator.
    if (!extracted) return fail(wrap(field, signature, extracted.error()));
    if (*extracted) {
      const json& v = **extracted;
      // Only null and "" count as empty: false and 0 are real values and are kept.
      if (!v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty())) {
        trace(fmt::format("✅ generate_from_rule: TOML extractor matched for '{}' → {}", field,
                          shown(field, v, schema)));
        args[field] = v;
        continue;
      }
      trace(fmt::format(
          "⚠️ generate_from_rule: TOML extractor for '{}' returned empty, trying DB fallback",
          field));
    }
    if (auto g = rule.field_generators.find(field); g != rule.field_generators.end()) {
      trace(fmt::format(
          "⚠️ generate_from_rule: No TOML extractor, using rule generator for '{}'", field));
      auto value =
          quietly(engine, secret, [&] { return apply_generator(engine, g->second, query); });
      if (!value) return fail(wrap(field, signature, value.error()));
      args[field] = *std::move(value);
      continue;
    }
    trace(fmt::format("❌ [generate_from_rule] No generator found for field: {}", field));
    auto ctx2 = engine.eval_context();
    if (secret) ctx2.trace = false;
    // Last resort, so each required field ends up with some value. For tools that change things,
    // refuse_invented later catches defaults that are mere placeholders.
    args[field] = smart_default(ctx2, field, query);
  }
  // Runs after the loop because it needs both "code" and "diagram_type" in place.
  repair_diagram(args, query);
  return args;
}

Result<json> generate_parameters(ParameterEngine& engine, std::string_view server,
                                 std::string_view tool, std::string_view query,
                                 const json& input_schema, const json* context) {
  const std::string signature = fmt::format("{}::{}", server, tool);
  // Done before the cache lookup, so the count starts anew for each call, hit or not.
  engine.llm.reset_count();
  trace(fmt::format("🔧 Parameter Engine: Generating for {} with query: '{}'", signature, query));
  trace(kernel_run() ? fmt::format("🔧 Kvara Kernel: Generating for {}", signature)
                                 : fmt::format("🔧 Parameter Engine: Generating for {}", signature));
  const std::string lower = util::to_lower(query);
  // Set on the engine before anything is generated and replaced at each call, so it describes the
  // latest query only.
  engine.query_context = fmt::format("Query: {}\nServer: {}\nTool: {}\nIntent: {}", query, server,
                                     tool, query_intent(lower));

  const std::string key = cache_key(signature, query, input_schema);
  if (auto hit = engine.parameter_cache.find(key); hit != engine.parameter_cache.end()) {
    // The memories go into a copy; added to the stored entry, they would pile up with each hit and
    // reach calls with another context.
    json args = hit->second;
    inject_memory_context(args, input_schema, context);
    trace(fmt::format("   ✅ Cache hit for {}", signature));
    return args;
  }

  trace(fmt::format("   🔍 Looking for rule: {} (total rules: {})", signature, engine.rules.size()));
  json args;
  std::vector<std::string> required;
  const bool by_rule = engine.rules.contains(signature);
  if (by_rule) {
    trace(fmt::format("   ✅ Rule found for {}", signature));
    // A copy, so that nothing done to the map during the generation can
    // leave the rule dangling.
    const ParameterRule rule = engine.rules.at(signature);
    auto made = generate_from_rule(engine, rule, query, &input_schema);
    if (!made) return fail(made.error());
    args = *std::move(made);
    required = rule.required_fields;
  } else {
    trace(fmt::format("   ❌ No rule found for {}", signature));
    trace(fmt::format("   🔍 Total rules loaded: {}", engine.rules.size()));
    std::vector<std::string> names;
    for (const auto& [name, _] : engine.rules) names.push_back(util::quoted(name));
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    trace(fmt::format("   🔍 Available rules: {}", list + "]"));
    trace("   🔄 Using schema fallback");
    auto made = generate_from_schema(engine, server, tool, input_schema, query);
    if (!made) return fail(made.error());
    args = *std::move(made);
    required = required_names(input_schema);
  }
  // Comes before the cache is filled, so refused arguments are never stored and a hit needs no
  // second check. It also sees the arguments before memories are added to them.
  if (auto refused = refuse_invented(server, tool, required, args, query); !refused) {
    return fail(refused.error());
  }

  // Copied before the memories go in, since they belong to this call alone.
  json cached = args;
  inject_memory_context(args, input_schema, context);
  if (!by_rule && tracing_on()) {
    trace(fmt::format(
        "   🔧 Generated smart defaults: {}",
        redact_secrets(args, input_schema).dump(2, ' ', false, json::error_handler_t::replace)));
    if (contains(query, "error") || contains(query, "debug")) {
      trace("   🐛 Error debugging context detected!");
    }
    if (contains(query, "javascript") || contains(query, "js")) {
      trace("   📜 JavaScript context detected!");
    }
  }
  // Reached only on success: a failed generation leaves no entry, and the next call tries again.
  engine.parameter_cache.insert_or_assign(key, std::move(cached));
  return args;
}

}  // namespace orv::parameter_engine
