// Parsing and running transform pipelines.
#include "parameter_engine/pipeline.h"

#include <fmt/format.h>

#include <cstdio>

#include "parameter_engine/rule_text.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

using nlohmann::json;

// Needs an exact match. parse_operations uses it on the text left after the last bar, so " trim"
// with its leading space, or "reverse", is not accepted there.
bool is_case_transform(std::string_view text) {
  return text == "trim" || text == "uppercase" || text == "lowercase";
}

// Only the beginning is compared, because the callers pass all the text after a bar:
// "trim|replace:a:b" has to count as a transform that follows.
bool starts_with_case_transform(std::string_view text) {
  return text.starts_with("trim") || text.starts_with("uppercase") || text.starts_with("lowercase");
}

// Brackets, groups and escapes of a regular expression being read, so that
// a bar inside a class or a group stays part of the expression.
struct RegexScan {
  // Classes do not nest: a further '[' changes nothing and the first unescaped ']' closes the
  // class.
  bool in_brackets = false;
  // Must be back at exactly 0 for a bar to count as top-level.
  int depth = 0;

  // Handles text[i] when it is one of the structural characters; returns the
  // number of characters taken into `buffer`, or 0 for any other character.
  std::size_t take(std::string_view text, std::size_t i, std::string& buffer) {
    const char c = text[i];
    // The escaped character is taken along with its backslash, so it never reaches the tests below
    // or the caller's test for a bar. In "\|x|trim" only the second bar can end the expression. A
    // backslash at the very end is taken alone, which keeps the read inside the text.
    if (c == '\\') {
      buffer += c;
      if (i + 1 < text.size()) {
        buffer += text[i + 1];
        return 2;
      }
      return 1;
    }
    if (c == '[') {
      buffer += c;
      in_brackets = true;
      return 1;
    }
    if (c == ']') {
      buffer += c;
      in_brackets = false;
      return 1;
    }
    // Inside a class a parenthesis is a literal. It is left to the caller, which appends it
    // without touching the depth.
    if ((c == '(' || c == ')') && !in_brackets) {
      buffer += c;
      depth += c == '(' ? 1 : -1;
      return 1;
    }
    // The caller reads 0 as "not handled" and must then append the character and advance by
    // itself.
    return 0;
  }
  bool at_top() const { return !in_brackets && depth == 0; }
};

// A pipeline that opens with a regular expression: the expression ends at
// the first top-level bar that a trim, uppercase or lowercase (or nothing)
// follows; every piece after it is a transform.
std::vector<TransformOperation> parse_leading_regex(std::string_view text) {
  std::vector<TransformOperation> ops;
  std::string buffer;
  RegexScan scan;
  // Skips "regex:", which parse_pipeline has checked to be there.
  std::size_t i = 6;
  while (i < text.size()) {
    if (const std::size_t n = scan.take(text, i, buffer)) {
      i += n;
      continue;
    }
    const char c = text[i];
    if (c == '|' && scan.at_top()) {
      const std::string_view after = text.substr(i + 1);
      const std::string_view rest = util::trim(after);
      // The decision looks at the trimmed rest, while the pieces are cut from the untrimmed text
      // below. With "x|replace:a:b" the test fails, so the bar and all that follows stay in the
      // expression.
      if (rest.empty() || starts_with_case_transform(rest)) {
        // An empty expression adds no operation: "regex:|trim" is just a trim. parse_operations
        // differs here and keeps an empty regex.
        if (!buffer.empty()) ops.push_back({"regex", buffer});
        std::size_t start = 0;
        // Splits at every remaining bar without interpreting the pieces. Blank pieces are dropped
        // and the last one is kept even without a closing bar, so "trim| |substring:0:1" gives two
        // transforms.
        while (true) {
          const std::size_t bar = after.find('|', start);
          const std::string_view piece = util::trim(
              after.substr(start, bar == std::string_view::npos ? after.npos : bar - start));
          if (!piece.empty()) ops.push_back({"transform_op", std::string(piece)});
          if (bar == std::string_view::npos) break;
          start = bar + 1;
        }
        return ops;
      }
    }
    buffer += c;
    ++i;
  }
  if (!buffer.empty()) ops.push_back({"regex", buffer});
  return ops;
}

// Operations each ended by a bar; a regex operation reads its expression as
// above and ends where an operation name follows a top-level bar.
std::vector<TransformOperation> parse_operations(std::string_view text) {
  std::vector<TransformOperation> ops;
  std::string buffer;
  RegexScan scan;
  bool regex_mode = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // Operation names are recognised only at the start of an operation. The name stays in the
    // buffer to mark the kind, and it keeps the buffer non-empty, so "keyword:" with no value
    // still yields an operation.
    if (buffer.empty()) {
      const std::string_view here = text.substr(i);
      if (here.starts_with("keyword:")) {
        buffer = "keyword:";
        i += 8;
        continue;
      }
      if (here.starts_with("regex:")) {
        buffer = "regex:";
        i += 6;
        regex_mode = true;
        continue;
      }
    }
    if (regex_mode) {
      if (const std::size_t n = scan.take(text, i, buffer)) {
        i += n;
        continue;
      }
    }
    const char c = text[i];
    if (c == '|' && regex_mode) {
      if (scan.at_top()) {
        const std::string_view rest = util::trim(text.substr(i + 1));
        // An empty rest does not end the expression here, unlike in parse_leading_regex: after
        // "keyword:a|", the text "regex:b|" gives the expression "b|". A bar that fails this test
        // falls through and is appended as an alternation.
        if (starts_with_case_transform(rest) || rest.starts_with("keyword:") ||
            rest.starts_with("regex:") || rest.starts_with("transform:")) {
          ops.push_back({"regex", buffer.substr(6)});
          buffer.clear();
          regex_mode = false;
          scan = RegexScan{};
          ++i;
          continue;
        }
      }
    } else if (c == '|') {
      // An empty buffer means two bars in a row or a leading bar, and nothing is added: "a||b|"
      // gives a and b.
      if (!buffer.empty()) {
        if (buffer.starts_with("keyword:")) {
          ops.push_back({"keyword", buffer.substr(8)});
        } else {
          ops.push_back({"transform_op", buffer});
        }
        buffer.clear();
      }
      ++i;
      continue;
    }
    buffer += c;
    ++i;
  }
  // What is left had no closing bar. Text of any other kind is dropped, so "trim|substring:0:3"
  // only trims.
  if (buffer.starts_with("regex:")) {
    ops.push_back({"regex", buffer.substr(6)});
  } else if (buffer.starts_with("keyword:")) {
    ops.push_back({"keyword", buffer.substr(8)});
  } else if (is_case_transform(buffer)) {
    ops.push_back({"transform_op", buffer});
  }
  return ops;
}

std::string as_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

// Positions count code points, START included and END excluded: "2:4" on "abcdef" gives "cd". An
// unreadable START returns the text unchanged, while an unreadable END counts as absent.
std::string substring(std::string_view spec, std::string_view text) {
  const std::size_t colon = spec.find(':');
  const auto start = util::parse_u64(spec.substr(0, colon));
  if (!start) return std::string(text);
  std::optional<std::uint64_t> end;
  if (colon != std::string_view::npos) {
    std::string_view second = spec.substr(colon + 1);
    // Anything after a third colon is ignored: "+1:3:9" ends at 3.
    second = second.substr(0, second.find(':'));
    end = util::parse_u64(second);
  }
  const std::u32string cps = code_points(text);
  // Must come before the subtraction below, which is unsigned and would wrap for a START past the
  // end.
  if (*start >= cps.size()) return "";
  std::size_t count = cps.size() - *start;
  // An END at or before START gives an empty text instead of wrapping. A large END is cut to what
  // remains: "1:99" on five code points takes min(98, 4) = 4.
  if (end) count = *end > *start ? std::min<std::uint64_t>(*end - *start, count) : 0;
  return from_code_points(std::u32string_view(cps).substr(*start, count));
}

}  // namespace

std::vector<TransformOperation> parse_pipeline(std::string_view pipeline) {
  // Rewrites every occurrence, not just a leading one, so the parsers need to know only "regex:".
  // "transform:keyword:" is not rewritten and ends up as a transform that changes nothing.
  const std::string text = replace_all(pipeline, "transform:regex:", "regex:");
  return text.starts_with("regex:") ? parse_leading_regex(text) : parse_operations(text);
}

std::string apply_transform(std::string_view transform, std::string_view text) {
  if (transform == "trim") return std::string(util::trim(text));
  if (transform == "reverse") {
    // Reversing bytes would tear multi-byte characters apart, so the text is reversed by code
    // points.
    std::u32string cps = code_points(text);
    std::reverse(cps.begin(), cps.end());
    return from_code_points(cps);
  }
  if (transform == "uppercase") return to_upper(text);
  if (transform == "lowercase") return util::to_lower(text);
  if (transform.starts_with("replace:")) {
    const std::string_view spec = transform.substr(8);
    const std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos) return std::string(text);
    // FROM ends at the first colon and TO keeps the others: "a:b:c" replaces "a" with "b:c".
    return replace_all(text, spec.substr(0, colon), spec.substr(colon + 1));
  }
  if (transform.starts_with("substring:")) return substring(transform.substr(10), text);
  return std::string(text);
}

Result<json> apply_transform_pipeline(EvalContext& ctx, std::string_view pipeline,
                                      std::string_view query) {
  trace(ctx, fmt::format("   🔄 Transform pipeline: '{}' on query: '{}'", pipeline, query));
  const std::vector<TransformOperation> ops = parse_pipeline(pipeline);
  trace(ctx, fmt::format("   📋 Parsed {} operations", ops.size()));
  std::string working(query);
  for (std::size_t n = 0; n < ops.size(); ++n) {
    const auto& op = ops[n];
    trace(ctx, fmt::format("   🔧 Operation {}: {} = '{}'", n + 1, op.op_type, op.op_value));
    if (op.op_type == "regex" || op.op_type == "keyword") {
      auto value = apply_typed_pattern(ctx, op.op_type, op.op_value, working);
      if (!value) return std::unexpected(value.error());
      // The next operation works on text, so a value of another type is turned into its text
      // first.
      working = as_text(*value);
      trace(ctx, fmt::format("     ✅ {} extracted: '{}'",
                             op.op_type == "regex" ? "Regex" : "Keyword", working));
    } else if (op.op_type == "transform_op") {
      working = apply_transform(op.op_value, working);
      trace(ctx, fmt::format("     ✅ Transform applied: '{}'", working));
    } else {
      // parse_pipeline produces only the three types named in TransformOperation, so this is
      // reached only once a new type is added there without a case here.
      trace(ctx, fmt::format("     ⚠️ Unknown operation type: {}", op.op_type));
    }
  }
  return json(working);
}

}  // namespace orv::parameter_engine
