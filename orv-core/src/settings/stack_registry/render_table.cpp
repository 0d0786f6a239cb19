// Rendering of the stack table.
#include "stack_registry/render_table.h"

#include <fmt/format.h>

#include "stack_registry/stack_registry.h"
#include "stack_registry/validate.h"

namespace orv::stack_registry {
namespace {

// When both sets are present lanes_on decides the text, and validate() reports the clash. An empty
// lanes_on still counts as a closed set and prints "only 0", not "all".
std::string lanes_column(const StackSpec& stack) {
  if (stack.lanes_on) return fmt::format("only {}", stack.lanes_on->size());
  if (stack.lanes_off) return fmt::format("all but {}", stack.lanes_off->size());
  return "all";
}

}  // namespace

std::string processes_column(const std::vector<std::string>& processes) {
  if (processes.empty()) return "\u2014";
  std::string text;
  for (const auto& p : processes) {
    if (!text.empty()) text += ", ";
    text += p;
  }
  if (text.size() <= 31) return text;
  // text[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
  // back, so a character is never split: with a two-byte character at bytes 29 and 30, cut goes
  // from 30 to 29 and the whole character goes.
  std::size_t cut = 30;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "\u2026";
}

std::string render_table(const std::filesystem::path& project_root, const Registry& registry,
                         const DeclaredProcesses& processes) {
  std::string out;
  for (const auto& [name, stack] : registry.stacks) {
    // The widths are minimums: a name longer than 13 is printed in full and pushes the rest of its
    // row to the right.
    out += fmt::format("{:<13} {:<32} {:<16} {}\n", name, processes_column(stack.processes),
                       lanes_column(stack), stack.exec_world);
  }
  const auto problems = validate(project_root, registry, processes);
  if (!problems.empty()) {
    out += "\n! stacks disagree with the registries they compose:\n";
    for (const auto& p : problems) out += "  - " + p + "\n";
  }
  return out;
}

}  // namespace orv::stack_registry
