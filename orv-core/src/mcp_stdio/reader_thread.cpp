// Line reading and reply extraction for stdio MCP servers.
#include "mcp_stdio/reader_thread.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_stdio {

ChildReader::ChildReader(ChildReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffered_(std::move(other.buffered_)) {}

ChildReader& ChildReader::operator=(ChildReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffered_ = std::move(other.buffered_);
  }
  return *this;
}

ChildReader::~ChildReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<std::string>> ChildReader::read_line() {
  char buf[8192];
  for (;;) {
    if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) {
      if (buffered_.empty()) return std::optional<std::string>();
      return std::exchange(buffered_, std::string());
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<ChildReader> reader_thread(ChildReader reader, ReplyChannel& channel) {
  for (;;) {
    auto line = reader.read_line();
    if (!line) {
      channel.set_value(fail("Read error: " + line.error().message()));
      return std::nullopt;
    }
    if (!*line) {
      channel.set_value(fail("Server closed connection"));
      return std::nullopt;
    }
    if (util::trim(**line).empty()) continue;
    auto reply = util::parse_json(**line);
    if (!reply) continue;  // log noise on stdout: skip it
    channel.set_value(*std::move(reply));
    return reader;
  }
}

}  // namespace orv::mcp_stdio
