// A parameter rule: for one tool of one server, the arguments the engine
// fills and how each one is produced. Rules are stored one per row of the
// core database's `parameter_rules`, read back as one JSON text each (the
// six keys below), derived from a tool's input schema, and one is built into
// every engine. Plain values; reading and deriving are pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "parameter_engine/field_generator.h"
#include "project/root.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::parameter_engine {

struct ParameterRule {
  static constexpr std::string_view kName = "ParameterRule";
  std::string tool_signature;  // server, "::", tool
  std::vector<std::string> required_fields;
  std::map<std::string, FieldGenerator> field_generators;
  std::vector<std::string> patterns;
  std::uint32_t success_count = 0;
  std::string last_used;  // empty when never used

  void fields(auto& f) {
    f.required("tool_signature", tool_signature);
    f.required("required_fields", required_fields);
    f.required("field_generators", field_generators);
    f.required("patterns", patterns);
    f.required("success_count", success_count);
    f.required("last_used", last_used);
  }

  // One JSON value (object, or an array of the six values in the order
  // above), white space around it at most. Every key exactly once (the
  // error names a missing or repeated key), other keys skipped, no null,
  // `success_count` an integer in [0, 2^32). The error carries the line and
  // column where reading stopped.
  static Result<ParameterRule> from_json(std::string_view text);

  // The compact JSON object: the six members in the order above, the
  // generators as one-key objects ({"FromQuery":"files::read.path"}).
  std::string to_json() const;

  friend bool operator==(const ParameterRule&, const ParameterRule&) = default;
};

// The rule built into every engine: Figma-Context-MCP::get_figma_data,
// fileKey taken from the query by a 22-character id.
ParameterRule figma_rule();

// A rule derived from a tool's input schema: required fields from
// "required" and from property names that look like inputs, one generator
// per property (its text default, else by name, else by type), and the
// words of the tool's name with its verb group as patterns. Never fails;
// touches nothing.
ParameterRule extract_required_fields(std::string_view server_name, std::string_view tool_name,
                                      const nlohmann::json& input_schema);

// Whether an argument must never be shown: its name is a secret name
// (util::is_secret_name), or its property schema says "format": "password"
// or "writeOnly": true. `property_schema` may be null.
bool is_secret_argument(std::string_view name, const nlohmann::json& property_schema);

// Seals, for storage, every `Static` payload of `rule` that came from the
// default of a secret property of `input_schema` (is_secret_argument): the
// payload becomes an "enc:v2:" value under the install key of `root`. A
// rule without such a payload is left as it is. Fails when the key is not
// available; the caller then stores nothing.
Status seal_secret_defaults(ParameterRule& rule, const nlohmann::json& input_schema,
                            const project::Root& root);

// The reverse, for a rule read back from the database: every `Static`
// payload in the stored encrypted form is decrypted. A payload that cannot
// be decrypted is dropped with its generator (the field then falls back to
// the engine's other sources) and named in the returned list.
std::vector<std::string> open_secret_defaults(ParameterRule& rule, const project::Root& root);

}  // namespace orv::parameter_engine
