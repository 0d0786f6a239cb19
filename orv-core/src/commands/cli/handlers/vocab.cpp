// Handler of `vocab`: a memory scope in the words a person reads.
#include "cli/commands/reports.h"

#include "cli/dispatch.h"
#include "project/output.h"
#include "util/json_instances.h"
#include "vocabulary/scope_labels.h"

namespace orv::cli::cmd {

orv::Status handle(const Vocab& command, DispatchContext&) {
  const std::string scope = command.label.value_or("");
  const std::string label = vocabulary::label_for_scope(scope);
  if (!command.json) {
    project::print_line(label);
    return {};
  }
  // The scope first, as typed, then its label.
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["scope"] = scope;
  answer["label"] = label;
  project::print_line(answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return {};
}

}  // namespace orv::cli::cmd
