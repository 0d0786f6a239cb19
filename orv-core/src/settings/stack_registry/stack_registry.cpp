// Reading stacks.toml.
#include "stack_registry/stack_registry.h"

#include "config/toml_record.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::stack_registry {

Result<Registry> parse(std::string_view toml_text) {
  auto reg = config::toml_record::from_text<Registry>(toml_text);
  if (!reg) return fail(std::move(reg.error().message));
  return *std::move(reg);
}

// The reader's message is dropped here, so a caller that must say why a file was refused has to
// call parse() on the text itself.
std::optional<Registry> load(const std::filesystem::path& project_root) {
  const auto text = util::read_file(project_root / "stacks.toml");
  if (!text) return std::nullopt;
  auto reg = parse(*text);
  if (!reg) return std::nullopt;
  return *std::move(reg);
}

std::string unusable_message(const std::filesystem::path& project_root) {
  return "stacks.toml not found or unreadable at " + util::path_text(project_root / "stacks.toml");
}

// The value is returned untrimmed: " cloud " keeps its spaces here, although is_cloud_stack()
// accepts it.
std::optional<std::string> current_stack() {
  auto v = env::get("ORV_STACK");
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool is_cloud_stack() {
  const auto stack = env::get("ORV_STACK");
  // The presence test must come first, since an unset variable leaves nothing to dereference. An
  // empty value needs no check of its own, as it does not equal "cloud".
  return stack && util::trim(*stack) == "cloud";
}

}  // namespace orv::stack_registry
