// Smart defaults of argument fields; see smart_defaults.h.
#include "parameter_engine/smart_defaults.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "parameter_engine/diagrams.h"
#include "parameter_engine/query_extraction.h"
#include "parameter_engine/query_text.h"
#include "parameter_engine/rule_language.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

// The extractor stored under the bare field name, evaluated; nothing when
// there is none, it is a plain text without a colon, or it fails.
std::optional<nlohmann::json> configured_default(EvalContext& ctx, std::string_view field,
                                                 std::string_view query) {
  // A context without a configuration is allowed; the table then decides alone.
  if (ctx.config == nullptr) return std::nullopt;
  // Only the bare name is looked up, so an extractor stored as "files::write.limit" does not
  // affect "limit" here.
  const auto it = ctx.config->extractors.find(std::string(field));
  if (it == ctx.config->extractors.end()) return std::nullopt;
  if (tracing(ctx)) {
    std::fprintf(stderr, "%s\n",
                 fmt::format("🔧 Using config extractor for smart default: '{}'", field).c_str());
  }
  Result<nlohmann::json> value;
  if (it->second.is_simple()) {
    const std::string& text = it->second.simple();
    const std::size_t colon = text.find(':');
    // Without a colon there is no type to split off, so the text is not used as a value either and
    // the table takes over.
    if (colon == std::string::npos) return std::nullopt;
    // The split is at the first colon, so later ones stay in the value: "regex:a:b" has the type
    // "regex" and the value "a:b".
    value = apply_typed_pattern(ctx, std::string_view(text).substr(0, colon),
                                std::string_view(text).substr(colon + 1), query);
  } else {
    const auto& structured = it->second.structured();
    value = apply_typed_pattern(ctx, structured.pattern_type, structured.value, query);
  }
  // The error is dropped here, which is how smart_default keeps its promise never to fail. A
  // successful null is still a value and does not fall through to the table.
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string working_folder() {
  // The overload taking an error code reports a missing or unreadable folder without throwing, so
  // the relative "./" can be returned instead.
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return "./";
  return util::path_text(cwd);
}

}  // namespace

nlohmann::json smart_default(EvalContext& ctx, std::string_view field, std::string_view query) {
  // This comes before the table, so a configured extractor can replace any fixed value below and
  // can also serve names the table does not know.
  if (auto configured = configured_default(ctx, field, query)) return std::move(*configured);
  using nlohmann::json;
  if (field == "id" || field == "agent_id") return "cline";
  if (field == "url") {
    if (auto url = find_url(query)) return *url;
    return std::string(kPlaceholderUrl);
  }
  if (field == "path" || field == "directory") return working_folder();
  if (field == "tags") return json::array({"javascript", "typescript"});
  if (field == "repo") return "example";
  if (field == "owner") return "github";
  if (field == "code") {
    // Only the search uses the lower-case copy; the diagram is generated from the query as
    // written, so its title keeps its capitals. Words also match inside longer ones: "workflow"
    // counts as "flow".
    const std::string lc = util::to_lower(query);
    for (const std::string_view word : {"diagram", "uml", "mermaid", "flow", "architecture"}) {
      if (contains(lc, word)) return generate_diagram_code(query);
    }
    return "";
  }
  // Whole-number literals make JSON integers, which the tests check separately from equality.
  if (field == "limit" || field == "count" || field == "max_results") return 10;
  if (field == "timeout") return 30;
  if (field == "pull_number" || field == "thoughtNumber") return 1;
  if (field == "error") return "undefined variable";
  if (field == "query") return "test query";
  if (field == "prompt") return "test prompt";
  if (field == "request") return "test request";
  // The copy is needed because the JSON value owns its text, while the query is only a view of the
  // caller's.
  if (field == "content") return std::string(query);
  if (field == "recursive") return false;
  if (field == "include_details" || field == "include_research") return true;
  if (field == "session_id") return "qc_session";
  if (field == "analysis_type") return "all";
  // An unknown name gives an empty JSON text, not null, so the caller gets a string in this case
  // too.
  return "";
}

}  // namespace orv::parameter_engine
