// The names of the directive modes and the JSON readers of the directive
// records.
#include "brain_loader/orchestration.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <utility>

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

// Reads modes, options and directives from JSON by settling the shape first and the values second.
// The object and array forms of a directive are both reduced to one set of pointers, so a single
// routine checks types and fills the record. Those pointers refer into the caller's JSON, while
// the finished record holds copies. The first problem ends the read, and errors from nested
// readers gain the name of the member they arose in. Text lookup searches this table, so a mode
// left out of it could be printed but not read.
constexpr std::array<OrchestrationMode, 4> kModes{
    OrchestrationMode::Immediate, OrchestrationMode::Conditional, OrchestrationMode::Parallel,
    OrchestrationMode::Sequential};

// Returning the bare unexpected lets readers with different result types share it. A number under
// `label` gives "`label`: expected text, found number".
std::unexpected<Error> wrong_type(std::string_view member, std::string_view expected,
                                  const json& found) {
  return fail(fmt::format("`{}`: expected {}, found {}", member, expected, found.type_name()));
}

// Compares against the texts that mode_json_text prints, so reading and writing cannot drift
// apart. The match is exact: "Parallel" finds nothing.
std::optional<OrchestrationMode> mode_named(std::string_view text) {
  for (auto mode : kModes)
    if (mode_json_text(mode) == text) return mode;
  return std::nullopt;
}

// An optional member: absent or null gives none.
const json* member(const json& object, std::string_view name) {
  // The returned pointer refers into the object and is good only while that object lives
  // unchanged.
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Two layers: an error means a wrong type, while a success holding an empty optional means the
// member was absent or null.
Result<std::optional<std::string>> optional_text(const json* value, std::string_view name) {
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(name, "text", *value);
  return std::optional<std::string>(value->get<std::string>());
}

// Copies the value, so the record does not depend on the JSON it was read from. No type is
// checked.
std::optional<json> optional_any(const json* value) {
  if (!value) return std::nullopt;
  return *value;
}

// The seven values of a directive, in the order of the array form; an
// object's missing members are null pointers, as is a null value (the
// required ones are told apart by `present`).
struct DirectiveFields {
  const json* next_intent = nullptr;
  const json* parameters = nullptr;
  const json* execution_type = nullptr;
  const json* user_choice_required = nullptr;
  const json* options = nullptr;
  const json* context_data = nullptr;
  const json* conditions = nullptr;
  // A null pointer alone cannot tell a missing member from one that is null; these flags keep the
  // two error messages apart.
  bool has_execution_type = false;
  bool has_user_choice = false;
};

// Members are checked in a fixed order, so a directive with several mistakes reports only the
// first, with `next_intent` ahead of `execution_type`.
Result<OrchestrationDirective> read_fields(const DirectiveFields& fields) {
  OrchestrationDirective directive;
  auto next = optional_text(fields.next_intent, "next_intent");
  if (!next) return std::unexpected(std::move(next.error()));
  directive.next_intent = std::move(*next);
  directive.parameters = optional_any(fields.parameters);

  if (!fields.has_execution_type) return fail(std::string("missing member `execution_type`"));
  // A default json is null, so the message ends in "found null".
  if (!fields.execution_type) return wrong_type("execution_type", "a mode", json());
  auto mode = read_orchestration_mode(*fields.execution_type);
  if (!mode) return std::unexpected(mode.error().context("`execution_type`"));
  directive.execution_type = *mode;

  if (!fields.has_user_choice) return fail(std::string("missing member `user_choice_required`"));
  if (!fields.user_choice_required) return wrong_type("user_choice_required", "a boolean", json());
  if (!fields.user_choice_required->is_boolean())
    return wrong_type("user_choice_required", "a boolean", *fields.user_choice_required);
  directive.user_choice_required = fields.user_choice_required->get<bool>();

  // Absent or null options leave the optional empty, whereas an empty array gives a present but
  // empty list.
  if (fields.options) {
    if (!fields.options->is_array())
      return wrong_type("options", "an array of options", *fields.options);
    std::vector<OrchestrationOption> options;
    for (std::size_t i = 0; i < fields.options->size(); ++i) {
      auto option = read_orchestration_option((*fields.options)[i]);
      // The index counts from zero: a bad second option is reported under `options[1]`. One bad
      // option rejects the whole directive.
      if (!option) return std::unexpected(option.error().context(fmt::format("`options[{}]`", i)));
      options.push_back(std::move(*option));
    }
    directive.options = std::move(options);
  }
  directive.context_data = optional_any(fields.context_data);
  directive.conditions = optional_any(fields.conditions);
  return directive;
}

// The array form's counterpart of member(): a null element is treated as absent. It takes a
// reference because the pointer must refer to the caller's element, not to a copy.
const json* non_null(const json& value) { return value.is_null() ? nullptr : &value; }

}  // namespace

std::string_view mode_json_text(OrchestrationMode mode) {
  switch (mode) {
    case OrchestrationMode::Immediate:
      return "immediate";
    case OrchestrationMode::Conditional:
      return "conditional";
    case OrchestrationMode::Parallel:
      return "parallel";
    case OrchestrationMode::Sequential:
      return "sequential";
  }
  // Reached only by a value outside the four enumerators. With no default case in the switch,
  // compilers can warn when a new enumerator is not handled.
  return "immediate";
}

// The capitalised names are for display only; read_orchestration_mode does not accept them.
std::string_view mode_shown(OrchestrationMode mode) {
  switch (mode) {
    case OrchestrationMode::Immediate:
      return "Immediate";
    case OrchestrationMode::Conditional:
      return "Conditional";
    case OrchestrationMode::Parallel:
      return "Parallel";
    case OrchestrationMode::Sequential:
      return "Sequential";
  }
  return "Immediate";
}

Result<OrchestrationMode> read_orchestration_mode(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto mode = mode_named(text)) return *mode;
    return fail(fmt::format("unknown mode \"{}\"", text));
  }
  if (value.is_object()) {
    // The size check comes first because an empty object has no first entry to look at.
    // {"parallel": null} reads as Parallel, while {"parallel": 1} fails because the mode takes no
    // value.
    if (value.size() != 1)
      return fail(fmt::format("a mode object needs exactly one key, found {}", value.size()));
    const auto it = value.begin();
    auto mode = mode_named(it.key());
    if (!mode) return fail(fmt::format("unknown mode \"{}\"", it.key()));
    if (!it->is_null()) return fail(fmt::format("the mode \"{}\" takes no value", it.key()));
    return *mode;
  }
  return fail(fmt::format("expected a mode text, found {}", value.type_name()));
}

Result<OrchestrationOption> read_orchestration_option(const json& value) {
  const json* label = nullptr;
  const json* intent = nullptr;
  const json* parameters = nullptr;
  if (value.is_array()) {
    // The third place must be there even when unused: ["Yes", "run", null] is an option without
    // parameters, ["Yes", "run"] an error.
    if (value.size() != 3)
      return fail(fmt::format("an option array needs 3 values, found {}", value.size()));
    // Label and intent keep their nulls, unlike the parameters, so that a null one reaches the
    // type check below and is reported as "expected text, found null".
    label = &value[0];
    intent = &value[1];
    parameters = non_null(value[2]);
  } else if (value.is_object()) {
    const auto l = value.find("label");
    const auto i = value.find("intent");
    if (l == value.end()) return fail(std::string("missing member `label`"));
    if (i == value.end()) return fail(std::string("missing member `intent`"));
    label = &*l;
    intent = &*i;
    parameters = member(value, "parameters");
  } else {
    return fail(fmt::format("expected an option, found {}", value.type_name()));
  }
  if (!label->is_string()) return wrong_type("label", "text", *label);
  if (!intent->is_string()) return wrong_type("intent", "text", *intent);
  return OrchestrationOption{label->get<std::string>(), intent->get<std::string>(),
                             optional_any(parameters)};
}

Result<OrchestrationDirective> read_orchestration_directive(const json& value) {
  DirectiveFields fields;
  if (value.is_array()) {
    // Trailing optional values cannot be dropped. ["a", null, "parallel", false, null, null, null]
    // gives next intent "a", mode Parallel, no user choice and everything else absent.
    if (value.size() != 7)
      return fail(fmt::format("a directive array needs 7 values, found {}", value.size()));
    fields.next_intent = non_null(value[0]);
    fields.parameters = non_null(value[1]);
    fields.execution_type = non_null(value[2]);
    fields.user_choice_required = non_null(value[3]);
    fields.options = non_null(value[4]);
    fields.context_data = non_null(value[5]);
    fields.conditions = non_null(value[6]);
    // With seven values every place is filled, so a null mode here is a wrong type and not a
    // missing member.
    fields.has_execution_type = fields.has_user_choice = true;
  } else if (value.is_object()) {
    fields.next_intent = member(value, "next_intent");
    fields.parameters = member(value, "parameters");
    fields.execution_type = member(value, "execution_type");
    fields.user_choice_required = member(value, "user_choice_required");
    fields.options = member(value, "options");
    fields.context_data = member(value, "context_data");
    fields.conditions = member(value, "conditions");
    // True for a null member as well, which member() has already turned into a null pointer.
    fields.has_execution_type = value.contains("execution_type");
    fields.has_user_choice = value.contains("user_choice_required");
  } else {
    return fail(fmt::format("expected a directive object or an array of 7 values, found {}",
                            value.type_name()));
  }
  return read_fields(fields);
}

}  // namespace orv::brain_loader
