// Reading stacks.toml.
#include "stack_registry/stack_registry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <toml++/toml.h>

#include "util/env.h"
#include "util/file.h"
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/text.h"

namespace orv::stack_registry {
namespace {
// The errors name only the key; `decode_stack` adds the stack they belong to.
Result<std::vector<std::string>> string_list(const toml::node& node, std::string_view key) {
  const toml::array* arr = node.as_array();
  if (arr == nullptr) return fail(fmt::format("`{}` must be an array of strings", key));
  std::vector<std::string> out;
  out.reserve(arr->size());
  for (const toml::node& item : *arr) {
    const auto* s = item.as_string();
    if (s == nullptr) return fail(fmt::format("`{}` must hold only strings", key));
    out.push_back(s->get());
  }
  return out;
}

// Keys not listed below are skipped without an error, because `st` then keeps its initial success
// value.
Result<StackSpec> decode_stack(const std::string& name, const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return fail(fmt::format("stack `{}` is not a table", name));
  StackSpec spec;
  for (const auto& [k, v] : *table) {
    const std::string_view key = k.str();
    // The target is assigned only after the whole list has decoded.
    auto list_into = [&](std::vector<std::string>& target) -> Status {
      auto list = string_list(v, key);
      if (!list) return std::unexpected(list.error().context(fmt::format("stack `{}`", name)));
      target = *std::move(list);
      return {};
    };
    Status st;
    if (key == "processes") {
      st = list_into(spec.processes);
    } else if (key == "optional") {
      st = list_into(spec.optional);
    } else if (key == "entrypoints") {
      st = list_into(spec.entrypoints);
    } else if (key == "lanes_on") {
      // `emplace` engages the optional before decoding, so `lanes_on = []` stays distinct from a
      // missing key.
      st = list_into(spec.lanes_on.emplace());
    } else if (key == "lanes_off") {
      st = list_into(spec.lanes_off.emplace());
    } else if (key == "exec_world") {
      const auto* s = v.as_string();
      if (s == nullptr) return fail(fmt::format("stack `{}`: `exec_world` must be a string", name));
      spec.exec_world = s->get();
    }
    if (!st) return std::unexpected(st.error());
  }
  return spec;
}

}  // namespace

// Any error ends the parse with that error alone, so a caller never gets a registry holding only
// part of the stacks. Unknown top-level keys are ignored.
Result<Registry> parse(std::string_view toml_text) {
  if (!util::is_valid_utf8(toml_text)) return fail("stacks.toml is not valid UTF-8");
  toml::table root;
  // toml++ reports syntax errors by throwing here, and the handler turns them into the same error
  // result as the other checks.
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return fail(std::string(e.description()));
  }
  Registry reg;
  for (const auto& [k, v] : root) {
    const std::string_view key = k.str();
    if (key == "schema_version") {
      const auto* n = v.as_integer();
      // TOML integers are signed 64-bit. Without the range check the cast below would wrap,
      // turning 4294967296 into 0.
      if (n == nullptr || n->get() < 0 || n->get() > 4294967295LL) {
        return fail("`schema_version` must be an integer from 0 to 4294967295");
      }
      reg.schema_version = static_cast<std::uint32_t>(n->get());
    } else if (key == "stacks") {
      const toml::table* stacks = v.as_table();
      if (stacks == nullptr) return fail("`stacks` must be a table");
      for (const auto& [name, spec_node] : *stacks) {
        const std::string stack_name(name.str());
        auto spec = decode_stack(stack_name, spec_node);
        if (!spec) return std::unexpected(spec.error());
        reg.stacks.emplace(stack_name, *std::move(spec));
      }
    }
  }
  return reg;
}

// A file that cannot be read and one that does not parse both give nothing, and the reason is
// dropped. A caller that has to show the reason must use `parse` on the text.
std::optional<Registry> load(const std::filesystem::path& project_root) {
  const auto text = util::read_file(project_root / "stacks.toml");
  if (!text) return std::nullopt;
  auto reg = parse(*text);
  if (!reg) return std::nullopt;
  return *std::move(reg);
}

// An empty variable counts as unset. The name is returned as it stands, without checking that such
// a stack exists.
std::optional<std::string> current_stack() {
  auto v = env::get("ORV_STACK");
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace orv::stack_registry
