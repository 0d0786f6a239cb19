// Tests of transform pipelines: both parsers on the texts that tell them
// apart, the transforms, and running a pipeline on a query.
#include "parameter_engine/pipeline.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::parameter_engine {
namespace {

using nlohmann::json;
using Ops = std::vector<TransformOperation>;

// How a text opens decides the parser: rows that begin with "regex:" or "transform:regex:" go
// through parse_leading_regex, the others through parse_operations. The same tail can therefore
// differ: "substring:0:1" at the end survives after a leading expression, while "substring:0:3" at
// the end of "trim|substring:0:3" is lost.
TEST(TransformPipeline, Parsing) {
  const struct {
    const char* text;
    // Compared as a whole, so the number, order, type and value of the operations all have to
    // agree.
    Ops ops;
  } cases[] = {
      // Leading expression: a bar ends it only before trim/uppercase/lowercase
      // or nothing; every piece after it is kept.
      {R"(regex:(\d+)|trim)", {{"regex", R"((\d+))"}, {"transform_op", "trim"}}},
      {R"(regex:(\d+)|trim|replace:a:b)",
       {{"regex", R"((\d+))"}, {"transform_op", "trim"}, {"transform_op", "replace:a:b"}}},
      {"regex:x|replace:a:b", {{"regex", "x|replace:a:b"}}},
      {"regex:[a|b]+|uppercase", {{"regex", "[a|b]+"}, {"transform_op", "uppercase"}}},
      {"regex:(a|b)|lowercase", {{"regex", "(a|b)"}, {"transform_op", "lowercase"}}},
      {"regex:\\|x|trim", {{"regex", "\\|x"}, {"transform_op", "trim"}}},
      {"regex:(a|trim)", {{"regex", "(a|trim)"}}},
      {"regex:\\d+|nomatch", {{"regex", "\\d+|nomatch"}}},
      {"regex:a| ", {{"regex", "a"}}},
      {"regex:a|trim| |substring:0:1",
       {{"regex", "a"}, {"transform_op", "trim"}, {"transform_op", "substring:0:1"}}},
      {"regex:|trim", {{"transform_op", "trim"}}},
      {"transform:regex:(\\d+)|uppercase", {{"regex", "(\\d+)"}, {"transform_op", "uppercase"}}},
      // Operations one after the other; the last counts only when it is a
      // regex, a keyword or a case transform.
      {"trim|uppercase", {{"transform_op", "trim"}, {"transform_op", "uppercase"}}},
      {"uppercase|reverse", {{"transform_op", "uppercase"}}},
      {"reverse|uppercase", {{"transform_op", "reverse"}, {"transform_op", "uppercase"}}},
      {"keyword:after_file|uppercase", {{"keyword", "after_file"}, {"transform_op", "uppercase"}}},
      {"keyword:after_file | uppercase", {{"keyword", "after_file "}}},
      {"keyword:after_x|regex:\\d+|nomatch", {{"keyword", "after_x"}, {"regex", "\\d+|nomatch"}}},
      {"keyword:after_x|regex:(a|b)|trim",
       {{"keyword", "after_x"}, {"regex", "(a|b)"}, {"transform_op", "trim"}}},
      {"keyword:after_x|regex:[|]|keyword:after_y",
       {{"keyword", "after_x"}, {"regex", "[|]"}, {"keyword", "after_y"}}},
      {"keyword:a|regex:|trim", {{"keyword", "a"}, {"regex", ""}, {"transform_op", "trim"}}},
      {"trim|substring:0:3", {{"transform_op", "trim"}}},
      {"substring:0:3|trim", {{"transform_op", "substring:0:3"}, {"transform_op", "trim"}}},
      {"a||b|", {{"transform_op", "a"}, {"transform_op", "b"}}},
      {"transform:keyword:after_file|uppercase",
       {{"transform_op", "transform:keyword:after_file"}, {"transform_op", "uppercase"}}},
      {"keyword:", {{"keyword", ""}}},
      {"", {}},
  };
  // EXPECT lets the remaining rows run after a failure, and the printed pipeline text tells which
  // row it was.
  for (const auto& c : cases) EXPECT_EQ(parse_pipeline(c.text), c.ops) << c.text;
}

// Covers what a byte-wise implementation would get wrong, such as reversing "ñ", growing "ß" to
// "SS" and trimming an ideographic space, as well as specs that are incomplete or out of range.
// Rows whose expected text equals the input pin the rule that an unknown or unreadable transform
// changes nothing.
TEST(TransformPipeline, Transforms) {
  const struct {
    const char* transform;
    const char* text;
    const char* expected;
  } cases[] = {
      {"trim", " \t hi \u3000", "hi"},
      {"reverse", "añb", "bña"},
      {"uppercase", "straße é", "STRASSE É"},
      {"lowercase", "ÉCOLE", "école"},
      {"replace:a:b:c", "banana", "bb:cnb:cnb:c"},
      {"replace:ab", "abab", "abab"},
      {"replace::-", "ab", "-a-b-"},
      {"substring:2:4", "abcdef", "cd"},
      {"substring:2", "abcdef", "cdef"},
      {"substring:4:2", "abcdef", ""},
      {"substring:x:2", "abcdef", "abcdef"},
      {"substring:1:y", "abcdef", "bcdef"},
      {"substring:+1:3:9", "abcdef", "bc"},
      {"substring:1:99", "héllo", "éllo"},
      {"substring:9", "abc", ""},
      {"substring:-1", "abc", "abc"},
      {"Trim", " a ", " a "},
      {"nothing", "abc", "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_transform(c.transform, c.text), c.expected) << c.transform;
}

// Follows the working text from one operation to the next. For "regex:(\d+)|trim|substring:0:1" on
// "order 42" it becomes "42", stays "42" and ends as "4". The row with "zzz" shows that an
// expression without a match is no error but leaves an empty text, and "uppercase|reverse" gives
// "ABC" because the unclosed reverse was never parsed into an operation.
TEST(TransformPipeline, Running) {
  const struct {
    const char* pipeline;
    const char* query;
    // The final text; a row that should end in an error would need a different check, since the
    // loop demands a value.
    const char* expected;
  } cases[] = {
      {"trim|uppercase", "  hello  ", "HELLO"},
      {"uppercase|reverse", "abc", "ABC"},
      {"reverse|uppercase", "abc", "CBA"},
      {"keyword:after_file|uppercase", "open file notes.txt", "NOTES.TXT"},
      {"keyword:after_file | uppercase", "open file notes.txt", ""},
      {"regex:(\\d+)|trim", "order 42", "42"},
      {"regex:[a|b]+|uppercase", "xx ab|ba yy", "AB|BA"},
      {"regex:(a|b)|lowercase", "xBbx", "b"},
      {"transform:regex:(\\d+)|uppercase", "order 42x", "42"},
      {"transform:keyword:after_file|uppercase", "open file a", "OPEN FILE A"},
      {"regex:(\\d+)|trim|substring:0:1", "order 42", "4"},
      {"regex:zzz|uppercase", "abc", ""},
      {"keyword:after_x|regex:\\d+|trim", "x a 17 b", "17"},
      {"nothing|else", "same", "same"},
      {"", "same", "same"},
  };
  // One context serves all the rows, so a row added here must not count on a fresh one.
  EvalContext ctx;
  ctx.trace = false;
  for (const auto& c : cases) {
    auto value = apply_transform_pipeline(ctx, c.pipeline, c.query);
    // ASSERT rather than EXPECT, because the next line dereferences the value. A failure here
    // leaves the test and skips the remaining rows.
    ASSERT_TRUE(value.has_value()) << c.pipeline;
    // Comparing with a JSON string checks the type too: the digits "42" must come back as text,
    // not as a number.
    EXPECT_EQ(*value, json(c.expected)) << c.pipeline << " on " << c.query;
  }
}

}  // namespace
}  // namespace orv::parameter_engine
