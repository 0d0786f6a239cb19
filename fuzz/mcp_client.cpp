// Fuzz target: arbitrary bytes as what an MCP server writes on its standard
// output, through the client's line reader and the dispatch of each line.
// Beyond the sanitizers' checks it holds the reader's promises: the lines do
// not depend on how the bytes were cut into reads, no line holds a line feed
// or exceeds the limit, replies are keyed by their id, and every answer to a
// server request is one compact JSON-RPC object with the request's id.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_client/child_channel.h"
#include "util/json_instances.h"

namespace {

using orv::mcp_client::LineSplitter;
using json = nlohmann::json;

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz: %s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 400)),
               detail.data());
  std::abort();
}

// The lines of `input` read with `limit`, in reads of `step` bytes (all at
// once when 0).
std::vector<LineSplitter::Line> split(std::string_view input, std::size_t limit, std::size_t step) {
  LineSplitter splitter(limit);
  std::vector<LineSplitter::Line> lines;
  if (step == 0) {
    splitter.feed(input, lines);
  } else {
    for (std::size_t at = 0; at < input.size(); at += step) splitter.feed(input.substr(at, step), lines);
  }
  if (auto last = splitter.finish()) lines.push_back(*last);
  return lines;
}

void check_dispatch(const std::string& line) {
  auto classified = orv::mcp_client::classify_line(line);
  using orv::mcp_client::LineKind;
  if (classified.kind == LineKind::skipped) return;
  const json& message = *classified.message;
  if (!message.is_object()) broken("a message that is not an object", line);
  if (classified.kind == LineKind::reply) {
    std::string expected = message.contains("id") ? message["id"].dump() : "null";
    if (classified.id_key != expected) broken("reply keyed by another id", line);
    return;
  }
  if (classified.kind != LineKind::server_request) return;
  std::vector<orv::mcp_client::ChildRoot> roots{{"file:///r", "r"}};
  json reply = orv::mcp_client::answer_server_request(message, roots);
  std::string text = reply.dump();
  if (text.find('\n') != std::string::npos) broken("answer of more than one line", text);
  auto back = json::parse(text);
  if (back != reply || back["jsonrpc"] != "2.0") broken("answer not JSON-RPC", text);
  if (back["id"] != message["id"]) broken("answer with another id", text);
  if (back.contains("result") == back.contains("error")) broken("answer without exactly one outcome", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A small limit so that overlong lines are met often; the cut of the reads
  // comes from the first byte.
  constexpr std::size_t kLimit = 64;
  std::size_t step = size ? static_cast<unsigned char>(input[0]) % 7 + 1 : 1;
  auto whole = split(input, kLimit, 0);
  auto cut = split(input, kLimit, step);
  if (whole.size() != cut.size()) broken("lines depend on the reads", input);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].text != cut[i].text || whole[i].too_large != cut[i].too_large)
      broken("lines depend on the reads", input);
    if (whole[i].text.find('\n') != std::string::npos) broken("a line with a line feed", whole[i].text);
    if (whole[i].text.size() > kLimit) broken("a line above the limit", whole[i].text);
  }
  for (const auto& line : split(input, orv::mcp_client::kMaxServerLine, step)) {
    if (!line.too_large) check_dispatch(line.text);
  }
  return 0;
}
