// Replies read from a real child's output: noise skipped, buffering kept
// across calls, end of output and read errors reported.
#include "mcp_stdio/reader_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "process/spawn.h"
#include "util/json_instances.h"

namespace orv::mcp_stdio {
namespace {

Result<nlohmann::json> next(std::optional<ChildReader>& reader) {
  ReplyChannel channel;
  auto answer = channel.get_future();
  // On a thread of its own, as the MCP client runs it.
  std::thread t([&] { reader = reader_thread(std::move(*reader), channel); });
  t.join();
  return answer.get();
}

TEST(ReaderThread, RepliesInOrderThenClosed) {
  process::SpawnOptions o;
  // Two replies in one write, a long reply that spans several reads, noise
  // between them, and a last reply without a line end.
  o.argv = {"sh", "-c",
            "printf '\\n  \\nnot json\\n{\"id\":1}\\n{\"id\":2}\\n'; "
            "printf '{\"id\":3,\"pad\":\"%09000d\"}\\n' 0; sleep 0.1; printf '[4]'"};
  o.out = process::Stdio::pipe;
  auto child = process::spawn(o);
  ASSERT_TRUE(child) << child.error().chain();
  std::optional<ChildReader> reader(ChildReader(child->take_stdout()));

  for (int id : {1, 2, 3}) {
    auto reply = next(reader);
    ASSERT_TRUE(reply) << reply.error().chain();
    EXPECT_EQ((*reply)["id"], id);
    ASSERT_TRUE(reader.has_value());
  }
  auto last = next(reader);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, nlohmann::json::array({4}));
  ASSERT_TRUE(reader.has_value());

  auto closed = next(reader);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "Server closed connection");
  EXPECT_FALSE(reader.has_value());
  ASSERT_TRUE(child->wait());
}

TEST(ReaderThread, ReadErrorIsReported) {
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY);  // read(2) on a folder fails
  ASSERT_GE(fd, 0);
  std::optional<ChildReader> reader(ChildReader{fd});
  auto r = next(reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Read error: Is a directory");
  EXPECT_FALSE(reader.has_value());
}

}  // namespace
}  // namespace orv::mcp_stdio
