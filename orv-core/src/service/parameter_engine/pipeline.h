// The transform pipeline of the rule language: bar-separated operations
// (regular expression, keyword, text transforms) applied one after the other
// to a working text that starts as the query. Parsing is pure; execution
// evaluates the regex and keyword operations through apply_typed_pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parameter_engine/rule_language.h"

namespace orv::parameter_engine {

struct TransformOperation {
  std::string op_type;  // "regex", "keyword" or "transform_op"
  std::string op_value;
  friend bool operator==(const TransformOperation&, const TransformOperation&) = default;
};

// The operations of a pipeline text. A text that begins with "regex:" reads
// its leading expression with its brackets and groups in mind and keeps
// every transform after it; any other text is a list of operations each
// ended by a bar, whose last one counts only when it is a regex, a keyword,
// trim, uppercase or lowercase.
std::vector<TransformOperation> parse_pipeline(std::string_view pipeline);

// One text transform ("trim", "reverse", "uppercase", "lowercase",
// "replace:FROM:TO", "substring:START[:END]"); anything else leaves `text`
// as it is.
std::string apply_transform(std::string_view transform, std::string_view text);

// Parses and runs the pipeline on `query`; the final working text as a JSON
// text. An error from a regex or keyword operation ends it at once.
Result<nlohmann::json> apply_transform_pipeline(EvalContext& ctx, std::string_view pipeline,
                                                std::string_view query);

}  // namespace orv::parameter_engine
