// The parameter test's two look-ups: a tool's schema and the arguments the
// engine would give it.
#include "brain_loader/tool_params.h"

#include <fmt/format.h>

#include <mutex>
#include <string>

#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "db/database.h"
#include "parameter_engine/engine.h"

namespace orv::brain_loader {

using json = nlohmann::json;

Result<json> tool_schema_or_default(BrainLoader& loader, std::string_view server, std::string_view tool) {
  auto stored = loader.db()->get_tool_input_schema(server, tool);
  // The outer Result carries a database failure, the optional inside it says whether a schema is
  // stored, hence the double dereference on the next line.
  if (!stored) return fail(std::move(stored).error());
  if (*stored) return std::move(**stored);
  return json{{"type", "object"}, {"properties", json::object()}};
}

Result<GeneratedParams> generate_tool_params(BrainLoader& loader, std::string_view server, std::string_view tool,
                                             std::string_view query) {
  // A failed load does not end the call: the engine goes on with whatever rules it holds.
  if (auto loaded = loader.load_parameter_rules(server); !loaded)
    debug_note(fmt::format("⚠️ Server optimization failed for '{}': {}", server, loaded.error().chain()));
  auto schema = tool_schema_or_default(loader, server, tool);
  if (!schema) return fail(std::move(schema).error());
  const std::string key = fmt::format("{}::{}", server, tool);

  auto& shared = *loader.parameter_engine();
  // Held until the return, so that the arguments and the rule reported with them are read under
  // one hold of the lock. The rule is copied into the result, because a reference into
  // engine.rules must not be used after the lock is released.
  std::lock_guard lock(shared.mutex);
  auto& engine = *shared.engine;
  auto params = parameter_engine::generate_parameters(engine, server, tool, query, *schema);
  if (!params) return fail(std::move(params).error());
  GeneratedParams out;
  out.params = std::move(*params);
  if (auto found = engine.rules.find(key); found != engine.rules.end()) {
    out.used_rule = true;
    out.rule = found->second;
  }
  return out;
}

}  // namespace orv::brain_loader
