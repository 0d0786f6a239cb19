// Output-path injection for tools that write files.
#include "brain_loader/output_paths.h"

#include "util/json_instances.h"

namespace orv::brain_loader {

// Reads none of its parameters, which is why they are unnamed: the arguments stay unchanged and
// the result is a default Status.
Status inject_output_paths(std::string_view, std::string_view, nlohmann::json&,
                           const nlohmann::json&, const std::filesystem::path&,
                           std::chrono::system_clock::time_point) {
  return {};
}

Status inject_output_paths(std::string_view server, std::string_view tool,
                           nlohmann::json& arguments, const nlohmann::json& schema,
                           const std::filesystem::path& project_root) {
  // Supplies the current time; a caller that needs a fixed time calls the longer overload itself.
  return inject_output_paths(server, tool, arguments, schema, project_root,
                             std::chrono::system_clock::now());
}

}  // namespace orv::brain_loader
