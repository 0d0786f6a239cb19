// Handler of `stacks`: the compositions of stacks.toml, checked against the
// registries they compose, and the stack this process runs in. Exits 1 when
// the file cannot be loaded or any composition disagrees with them.
#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "cli/commands/reports.h"
#include "cli/dispatch.h"
#include "process_registry/process_registry.h"
#include "project/output.h"
#include "stack_registry/render_table.h"
#include "stack_registry/stack_registry.h"
#include "stack_registry/validate.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::cmd {
namespace {

namespace sr = stack_registry;

// Keeps an absent list apart from an empty one: no value becomes null, while a list with no
// entries becomes [], so a reader of the JSON can tell the two cases apart.
nlohmann::json optional_list(const std::optional<std::vector<std::string>>& list) {
  return list ? nlohmann::json(*list) : nlohmann::json(nullptr);
}

// Keys sorted by the JSON type's map, whatever order they are set in.
nlohmann::json stacks_json(const sr::Registry& registry, const std::vector<std::string>& problems,
                           const std::optional<std::string>& current) {
  nlohmann::json stacks = nlohmann::json::array();
  for (const auto& [name, stack] : registry.stacks) {
    nlohmann::json one = nlohmann::json::object();
    one["name"] = name;
    one["processes"] = stack.processes;
    one["optional"] = stack.optional;
    one["lanes_on"] = optional_list(stack.lanes_on);
    one["lanes_off"] = optional_list(stack.lanes_off);
    one["exec_world"] = stack.exec_world;
    one["entrypoints"] = stack.entrypoints;
    stacks.push_back(std::move(one));
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["current"] = current ? nlohmann::json(*current) : nlohmann::json(nullptr);
  answer["problems"] = problems;
  answer["schema_version"] = registry.schema_version;
  answer["stacks"] = std::move(stacks);
  return answer;
}

}  // namespace

// Loads the registry first, because validation and both output forms read it, and prints the whole
// report before the exit code is settled. A composition with problems therefore still gets its
// JSON or table, and the process then ends with code 1.
orv::Status handle(const Stacks& command, DispatchContext& context) {
  const std::filesystem::path& root = context.root.path;
  const auto registry = sr::load(root);
  if (!registry) {
    project::print_error_text(fmt::format("stacks.toml not found at {}\n", util::path_text(root)));
    std::exit(1);
  }
  // Taken once and given to both the validation and the table, so the two judge the stacks by the
  // same set of process names.
  const auto declared = process_registry::declared_names(process_registry::load(root));
  const auto problems = sr::validate(root, *registry, declared);
  const auto current = sr::current_stack();

  if (command.json) {
    // The replace handler turns invalid UTF-8 in a name or problem text into U+FFFD; with the
    // default handler dump would throw and no report would be printed.
    project::print_line(stacks_json(*registry, problems, current)
                            .dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    project::print_line("stack         processes                        lanes            world");
    project::print_text(sr::render_table(root, *registry, declared));
    // Printed in the text form only when validation found nothing; the exit code below rests on
    // the same list, so this line and exit code 1 never occur together.
    if (problems.empty()) {
      project::print_line("");
      project::print_line("Every stack composes processes and lanes that exist.");
    }
    project::print_line("");
    project::print_line(current
                            ? fmt::format("this process: stack `{}` (ORV_STACK)", *current)
                            : std::string("this process: no ORV_STACK \u2014 its entrypoint does "
                                          "not declare one"));
  }
  if (problems.empty()) return {};
  // Flushed by hand because std::exit ends the process here, without returning to the dispatcher
  // or destroying this function's locals.
  project::flush_stdout();
  std::exit(1);
}

}  // namespace orv::cli::cmd
