// The event-stream readers: the whole-body one and the incremental one.
#include "mcp_client/sse_body.h"

#include <gtest/gtest.h>

namespace orv::mcp_client {
namespace {

TEST(ParseSseResponse, Cases) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> json;  // none: fails
    std::string error;                // the error, or its prefix when it ends in "*"
  } cases[] = {
      {"event, data, blank", "event: message\ndata: {\"id\":1,\"result\":{}}\n\n", R"({"id":1,"result":{}})", ""},
      {"no space after the colon", "data:{\"a\":1}\n", R"({"a":1})", ""},
      {"split after its first member", "data: {\"a\":1,\n   \"b\":2}\n", R"({"a":1,"b":2})", ""},
      {"CR LF endings", "event: message\r\ndata: {\"a\":1}\r\n\r\n", R"({"a":1})", ""},
      {"last line without a line feed", "data: [1]", "[1]", ""},
      {"comments only", ": one\n: two\n", std::nullopt, "No data: lines found in SSE response"},
      {"empty body", "", std::nullopt, "No data: lines found in SSE response"},
      {"bare data line then the object", "data:\n{\"a\":1}\n", R"({"a":1})", ""},
      {"comment inside keeps the data going", "data: {\"a\":\n: note\n1}\n", R"({"a":1})", ""},
      {"a line before any data is skipped", "retry: 10\ndata: 2\n", "2", ""},
      {"event line ends the data", "data: {\"a\":1}\nevent: x\nnot data\n", R"({"a":1})", ""},
      {"two complete events", "data: {\"a\":1}\n\ndata: {\"b\":2}\n\n", std::nullopt, "Invalid JSON in SSE data: *"},
      {"plain words", "data: hello there\n", std::nullopt, "Invalid JSON in SSE data: *"},
      {"id line after the data", "data: {\"a\":1}\nid: 7\n", std::nullopt, "Invalid JSON in SSE data: *"},
      {"id line before the data", "id: 7\ndata: {\"a\":1}\n", R"({"a":1})", ""},
  };
  for (const auto& k : cases) {
    auto r = parse_sse_response(k.body);
    if (k.json) {
      ASSERT_TRUE(r) << k.name << ": " << r.error().message();
      EXPECT_EQ(*r, *k.json) << k.name;
    } else if (k.error.ends_with("*")) {
      ASSERT_FALSE(r) << k.name;
      EXPECT_TRUE(r.error().message().starts_with(k.error.substr(0, k.error.size() - 1)))
          << k.name << ": " << r.error().message();
      EXPECT_GT(r.error().message().size(), k.error.size()) << "the parser's message follows";
    } else {
      ASSERT_FALSE(r) << k.name;
      EXPECT_EQ(r.error().message(), k.error) << k.name;
    }
  }
}

TEST(SseEventReader, SplitsEventsWhateverTheChunks) {
  const std::string stream =
      ": keep-alive\r\n"
      "event: endpoint\r\n"
      "data: /message?sessionId=1\r\n"
      "\r\n"
      "id: 9\n"
      "data: {\"a\":\n"
      "data: 1}\n"
      "\n"
      "event: empty\n"
      "\n"
      "data: last\r"
      "\r";
  const std::vector<SseEvent> want = {
      {"endpoint", "/message?sessionId=1", std::nullopt},
      {"message", "{\"a\":\n1}", "9"},
      {"message", "last", std::nullopt},
  };
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
    SseEventReader reader;
    std::vector<SseEvent> got;
    for (std::size_t at = 0; at < stream.size(); at += size) reader.feed(std::string_view(stream).substr(at, size), got);
    reader.finish(got);
    EXPECT_EQ(got, want) << "chunks of " << size;
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(SseEventReader, FinishDispatchesAnOpenEvent) {
  SseEventReader reader;
  std::vector<SseEvent> got;
  reader.feed("data: tail", got);
  EXPECT_TRUE(got.empty());
  reader.finish(got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "tail");
}

}  // namespace
}  // namespace orv::mcp_client
