// The parallel commands' reports as text, and the reading of custom
// server:tool lists.
#include "cli/servers/parallel_report.h"

#include <gtest/gtest.h>

#include "cli/servers/parallel.h"

namespace orv::cli::servers {
namespace {

using namespace std::chrono_literals;
using context_aggregator::AggregatedContext;
using parallel_executor::ToolResult;
using json = nlohmann::json;

// Repeats `ch` 67 times and ends the line. The parameter is a C string because "═" and "─" take
// three bytes each in UTF-8 and would not fit in a `char`.
std::string rule(const char* ch) {
  std::string out;
  for (int i = 0; i < 67; ++i) out += ch;
  return out + "\n";
}

// An empty run still prints both headings and the summary. Its rate must come out as 0% although
// there is no count to divide by, and there is no speed line.
TEST(ParallelResultsReport, NoResults) {
  EXPECT_EQ(parallel_results_text({}),
            "\n📊 Parallel Execution Results:\n" + rule("═") +
                "⏱️  Total execution time: 0ns (parallel)\n"
                "⏱️  Would have taken: 0ns (sequential)\n"
                "\n📋 Individual Results:\n" +
                rule("─") + "\n📊 Summary:\n" + rule("─") +
                "   Total tools: 0\n"
                "   Successful: 0 ✅\n"
                "   Failed: 0 ❌\n"
                "   Success rate: 0%\n" +
                rule("═"));
}

TEST(ParallelResultsReport, CallsInGivenOrderWithTimesAndCounts) {
  // The three cases are a success, a failure with a message and a failure without one, which has
  // to print "Unknown error".
  std::vector<ToolResult> results = {
      {"mon", "get_cpu_info", true, json{{"cpu", 3}}, std::nullopt, 1500ms},
      {"fs", "read_file", false, nullptr, "Connection failed: no such server", 250ms},
      {"fs", "stat", false, nullptr, std::nullopt, 12'003ns},
  };
  // The total is the longest call, 1.5s, and the sequential time is the exact sum 1500ms + 250ms +
  // 12.003µs. The speed line compares whole milliseconds: 1750 / 1500 is about 1.167, so 17%. One
  // success in three gives 33%. A success prints its time before its result, a failure its error
  // before its time.
  EXPECT_EQ(parallel_results_text(results),
            "\n📊 Parallel Execution Results:\n" + rule("═") +
                "⏱️  Total execution time: 1.5s (parallel)\n"
                "⏱️  Would have taken: 1.750012003s (sequential)\n"
                "🚀 Speed improvement: 17% faster\n"
                "\n📋 Individual Results:\n" +
                rule("─") +
                "\n✅ mon:get_cpu_info\n"
                "   Time: 1.5s\n"
                "   Result: {\n  \"cpu\": 3\n}\n"
                "\n❌ fs:read_file\n"
                "   Error: Connection failed: no such server\n"
                "   Time: 250ms\n"
                "\n❌ fs:stat\n"
                "   Error: Unknown error\n"
                "   Time: 12.003µs\n"
                "\n📊 Summary:\n" +
                rule("─") +
                "   Total tools: 3\n"
                "   Successful: 1 ✅\n"
                "   Failed: 2 ❌\n"
                "   Success rate: 33%\n" +
                rule("═"));
}

// Both times are cut to whole milliseconds before they are compared. Three calls of 1000ms give
// 3000 / 1000 = 3, so 200% faster, while 1ms + 999µs is cut to 1ms and shows no gain over the
// longest call. In the 900µs case the longest call is cut to 0ms, which must not be used as a
// divisor.
TEST(ParallelResultsReport, SpeedLineOnlyForAGainOverWholeMilliseconds) {
  struct Case {
    std::vector<std::chrono::nanoseconds> durations;
    std::string line;  // empty: no speed line
  };
  const Case cases[] = {
      {{1000ms, 1000ms, 1000ms}, "🚀 Speed improvement: 200% faster\n"},
      {{1000ms}, ""},                    // one call: nothing gained
      {{900us, 900us}, ""},              // 1 ms in all, the longest under one
      {{1ms, 999us}, ""},                // 1 ms against 1 ms
      {{2ms, 1ms, 1ms}, "🚀 Speed improvement: 100% faster\n"},
  };
  for (const auto& c : cases) {
    std::vector<ToolResult> results;
    for (auto d : c.durations) results.push_back({"s", "t", true, json(1), std::nullopt, d});
    const std::string text = parallel_results_text(results);
    const auto at = text.find("🚀 Speed improvement");
    SCOPED_TRACE(text);
    if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos);
    } else {
      // This has to be an ASSERT: `substr` throws when it is given `npos` as its start.
      ASSERT_NE(at, std::string::npos);
      // The expected text includes the line break, so extra characters after "faster" fail as
      // well.
      EXPECT_EQ(text.substr(at, c.line.size()), c.line);
    }
  }
}

// The result line of one successful call whose value prints as `text`.
std::string result_line_of(const json& value) {
  auto text = parallel_results_text({{"s", "t", true, value, std::nullopt, 0ns}});
  auto at = text.find("   Result: ");
  if (at == std::string::npos) return "";
  // Stops at the first line break, so a value printed over several lines would give only its first
  // line.
  return text.substr(at, text.find('\n', at) - at);
}

// Lengths here are those of the printed JSON text, quotes included. The prefix
// "data:image/png;base64," has 22 bytes, so 1200 - 2 - 22 letters bring the printed value to
// exactly 1200.
TEST(ParallelResultsReport, LongAndImageResultsAreShortened) {
  // A JSON string prints with its quotes, so its text is two bytes longer.
  const std::string image = "data:image/png;base64," + std::string(1200 - 2 - 22, 'A');
  // With a comma, the text up to and including it is kept and only the data after it is replaced.
  // The opening quote is dropped, and the count is that of the whole printed value.
  EXPECT_EQ(result_line_of(image), "   Result: data:image/png;base64,[base64 image data - 1200 chars]");
  const std::string no_comma = "data:image/png" + std::string(1200 - 2 - 14, 'A');
  // Without a comma there is no prefix to keep, so a general line takes the place of the value.
  EXPECT_EQ(result_line_of(no_comma), "   Result: Base64 image data (1200 chars)");
  // 900 bytes with an image: not an image case, so the 500-byte cut; 500
  // bytes are printed whole.
  const std::string small_image = "data:image/png;base64," + std::string(900 - 2 - 22, 'A');
  // The opening quote is the first of the 500 bytes kept, which leaves 499 for the string itself.
  // The closing quote is lost in the cut.
  EXPECT_EQ(result_line_of(small_image), "   Result: \"" + small_image.substr(0, 499) + "... (truncated)");
  const std::string five_hundred(498, 'd');
  // 498 letters and two quotes make exactly 500 bytes, the longest value that is printed whole.
  EXPECT_EQ(result_line_of(five_hundred), "   Result: \"" + five_hundred + "\"");
  // 600 bytes without one: the first 500 bytes.
  const std::string plain(598, 'b');
  EXPECT_EQ(result_line_of(plain), "   Result: \"" + plain.substr(0, 499) + "... (truncated)");
  // 501 bytes whose cut would split "é": the cut moves back before it.
  const std::string accented = std::string(498, 'c') + "é";
  // Makes sure that "é" is printed as its two UTF-8 bytes and not as an escape; otherwise the next
  // check would not test a split character.
  ASSERT_EQ(json(accented).dump().size(), 502u);
  // The quote is byte 0, the letters are bytes 1 to 498 and "é" is bytes 499 and 500. A cut after
  // 500 bytes would keep half of it, so only 499 bytes stay.
  EXPECT_EQ(result_line_of(accented), "   Result: \"" + std::string(498, 'c') + "... (truncated)");
  // A value that cannot be written out has no result line.
  EXPECT_EQ(result_line_of(std::string("\xff\xfe")), "");
}

// Builds a context with fixed metrics, so that the tests differ only in their results. The figures
// describe three calls of 1500ms in all, two of them successful, finished in 900ms.
AggregatedContext context_with(std::map<std::string, json> primary, std::map<std::string, json> secondary) {
  AggregatedContext c;
  c.summary = "Filesystem Scan: scanned in 900ms";
  c.total_tools = 3;
  c.success_rate = 200.0 / 3.0;
  c.parallel_efficiency = 1500.0 / 900.0 * 100.0;
  c.total_time = 900ms;
  c.average_tool_time = 500ms;
  c.primary_results = std::move(primary);
  c.secondary_results = std::move(secondary);
  return c;
}

TEST(AggregatedReport, MetricsAndBothKindsOfResults) {
  auto text = aggregated_context_text(context_with({{"directory_listing", json::array({"a", "b"})}},
                                                   {{"take_snapshot", json{{"ok", true}}}}));
  // The percentages are rounded to one decimal: 200 / 3 becomes 66.7 and 1500 / 900 * 100 becomes
  // 166.7. A primary value is printed as JSON indented by two and moved six spaces in. A secondary
  // value shows only the size of its compact form, and {"ok":true} is 11 bytes.
  EXPECT_EQ(text, "\n🎯 Parallel Execution Summary:\n" + rule("═") +
                      "📝 Filesystem Scan: scanned in 900ms\n"
                      "\n⚡ Performance Metrics:\n" +
                      rule("─") +
                      "   Total execution time: 900ms\n"
                      "   Tools executed: 3\n"
                      "   Success rate: 66.7%\n"
                      "   Parallel efficiency: 166.7%\n"
                      "   Average tool time: 500ms\n"
                      "\n🎯 Primary Results:\n" +
                      rule("─") +
                      "\n   📊 directory_listing:\n"
                      "      [\n"
                      "        \"a\",\n"
                      "        \"b\"\n"
                      "      ]\n"
                      "\n📋 Secondary Results:\n" +
                      rule("─") + "   📌 take_snapshot: 11 bytes\n" + rule("═"));

  // No results at all: only the metrics between the two rules.
  text = aggregated_context_text(context_with({}, {}));
  EXPECT_EQ(text.find("Primary Results"), std::string::npos);
  EXPECT_EQ(text.find("Secondary Results"), std::string::npos);
  // The closing rule must follow the metrics directly, with no empty section between them.
  EXPECT_TRUE(text.ends_with("   Average tool time: 500ms\n" + rule("═")));
}

TEST(AggregatedReport, PrimaryValuesStopAtTenLines) {
  // An array of n elements prints as n + 2 lines.
  auto lines_of = [](std::size_t elements) {
    return aggregated_context_text(context_with({{"k", json(std::vector<int>(elements, 1))}}, {}));
  };
  auto ten = lines_of(8);
  // Eight elements make ten lines, the most that is printed whole. The closing bracket shows that
  // the tenth line is there.
  EXPECT_NE(ten.find("        1\n      ]\n"), std::string::npos);
  EXPECT_EQ(ten.find("(truncated)"), std::string::npos);
  auto eleven = lines_of(9);
  // Nine elements make eleven lines. The first ten are the opening bracket and all nine elements,
  // so only the closing bracket gives way to the truncation mark.
  EXPECT_EQ(eleven.find("      ]\n"), std::string::npos);
  EXPECT_NE(eleven.find("        1\n      ... (truncated)\n"), std::string::npos);
  // A JSON string is one quoted line.
  auto string = aggregated_context_text(context_with({{"k", "one line"}}, {}));
  EXPECT_NE(string.find("\n   📊 k:\n      \"one line\"\n"), std::string::npos);
}

TEST(AggregatedReport, SecondaryResultsBySizeUpToThreeThenACount) {
  std::map<std::string, json> three = {{"a", 1}, {"b", "xy"}, {"c", json{{"k", 1}}}};
  auto text = aggregated_context_text(context_with({}, three));
  // Sizes are those of the compact JSON: 1 is one byte, "xy" is four with its quotes and {"k":1}
  // is seven. The map keeps the names in order.
  EXPECT_NE(text.find("   📌 a: 1 bytes\n   📌 b: 4 bytes\n   📌 c: 7 bytes\n"), std::string::npos);
  // A null value still counts as a result, so this fourth entry turns the list into a bare count.
  three["d"] = nullptr;
  text = aggregated_context_text(context_with({}, three));
  EXPECT_NE(text.find("\n📋 Secondary Results: 4 additional data points collected\n" + rule("═")),
            std::string::npos);
  EXPECT_EQ(text.find("📌"), std::string::npos);
}

struct Spec {
  std::string server, tool;
};

// Reduces calls to their names and checks on the way that each has priority 5. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<Spec> specs(const std::vector<parallel_executor::ToolCall>& calls) {
  std::vector<Spec> out;
  for (const auto& c : calls) {
    EXPECT_EQ(c.priority, 5);
    out.push_back({c.server_name, c.tool_name});
  }
  return out;
}

// An element needs exactly one colon, so "a:b:c" and "x" are both refused. An empty server name is
// accepted, and an empty element, even after a trailing comma, is reported. Names are trimmed in
// the calls, but the message shows the element untrimmed, as " c " does.
TEST(ParseToolSpecs, PairsTrimmedAndBadElementsSkippedAsWritten) {
  const struct {
    const char* tools;
    std::vector<Spec> calls;
    const char* printed;
  } cases[] = {
      {"mon:get_cpu_info, fs:read_file", {{"mon", "get_cpu_info"}, {"fs", "read_file"}}, ""},
      {"  mon : get_cpu_info  ", {{"mon", "get_cpu_info"}}, ""},
      {":tool", {{"", "tool"}}, ""},
      {"a:b:c,,x",
       {},
       "⚠️  Skipping invalid specification: a:b:c\n"
       "⚠️  Skipping invalid specification: \n"
       "⚠️  Skipping invalid specification: x\n"},
      {"a:b, c ,", {{"a", "b"}}, "⚠️  Skipping invalid specification:  c \n⚠️  Skipping invalid specification: \n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto calls = parse_tool_specs(c.tools, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.tools;
    auto got = specs(calls);
    // Stops here on a wrong count, because the loop below indexes both lists by the same number.
    ASSERT_EQ(got.size(), c.calls.size()) << c.tools;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].server, c.calls[i].server) << c.tools;
      EXPECT_EQ(got[i].tool, c.calls[i].tool) << c.tools;
    }
  }
}

// The argument text is parsed as JSON and given to each call, and it need not be an object. Text
// that is not JSON and a missing text both end as an empty object, and the call is still made.
TEST(ParseToolSpecs, OneArgumentValueForEveryCall) {
  auto calls = parse_tool_specs("a:b,c:d", "[1,2]");
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) EXPECT_EQ(c.arguments, json::array({1, 2}));
  for (const auto& args : {std::optional<std::string>("not json"), std::optional<std::string>()}) {
    calls = parse_tool_specs("a:b", args);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, json::object());
  }
}

}  // namespace
}  // namespace orv::cli::servers
