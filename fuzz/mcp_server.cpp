// Fuzz target: arbitrary bytes as the standard input of the MCP server,
// through the bounded line splitter (with a small line limit taken from the
// first byte, so overlong lines happen) and the transport's answer to each
// line; and, when the bytes are one JSON value, through the request handler
// directly. Beyond the sanitizers' checks it holds the transport's promises:
// every answer is one compact JSON-RPC object with "jsonrpc" "2.0", an "id"
// and exactly one of "result" and "error"; every line that is neither blank
// nor a notification is answered. The profile lists only tools that read,
// so no input can change files or run programs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/database.h"
#include "mcp_server/context.h"
#include "mcp_server/handler.h"
#include "mcp_server/stdio.h"
#include "mcp_server/tool_profile.h"
#include "tool_call/egress_audit.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace {

using nlohmann::json;
namespace mcp = orv::mcp_server;

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz: %s: %.*s\n", what,
               static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

void check_reply(const json& reply, std::string_view input) {
  if (!reply.is_object()) broken("reply is not an object", input);
  if (!reply.contains("jsonrpc") || reply["jsonrpc"] != "2.0") broken("reply without jsonrpc", input);
  if (!reply.contains("id")) broken("reply without id", input);
  if (reply.contains("result") == reply.contains("error")) broken("not one of result and error", input);
  const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.find('\n') != std::string::npos) broken("reply of more than one line", input);
  auto back = orv::util::parse_json(text);
  if (!back || back->dump(-1, ' ', false, json::error_handler_t::replace) != text)
    broken("reply not compact with sorted keys", input);
}

struct Fixture {
  std::filesystem::path root;
  mcp::ServerContext context;
  // Exactly these tools, whatever the named profiles allow: reading, listing
  // and three that answer "not available".
  orv::mcp_server::ToolProfile profile = orv::mcp_server::ToolProfile::Custom{
      {"qc_workspace_read_file", "qc_workspace_list_dir", "qc_memory_search", "qc_remind", "qc_brief"}};
  orv::tool_call::Subject subject = orv::tool_call::Subject::stdio("fuzz", "custom", "portable");
  Fixture() {
    root = std::filesystem::temp_directory_path() / ("orv-fuzz-mcp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::FILE* f = std::fopen((root / "note.txt").c_str(), "w");
    if (f) {
      std::fputs("a note\n", f);
      std::fclose(f);
    }
    ::setenv("ORV_PROJECT_PATH", root.c_str(), 1);
    auto db = orv::db::Database::new_((root / "orv-core.db").string());
    if (!db) broken("core database", db.error().chain());
    context.db = *db;
  }
  ~Fixture() {
    context.db.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  static Fixture& fixture() {
    static Fixture f;
    return f;
  }
};

bool is_notification_line(std::string_view line) {
  auto value = orv::util::parse_json(line);
  if (!value || !value->is_object() || !value->contains("method") || !(*value)["method"].is_string())
    return false;
  return !value->contains("id") || (*value)["id"].is_null();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = Fixture::fixture();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::size_t limit = size == 0 ? 1 : 1 + data[0] % 64;
  mcp::LineSplitter splitter(size > 0 && data[0] >= 128 ? limit : std::size_t{1} << 20);
  const mcp::LineSplitter::Sink sink = [&](const mcp::LineSplitter::Event& e) -> orv::Status {
    if (e.kind == mcp::LineSplitter::Event::Kind::TooLong) {
      check_reply(mcp::too_long_reply(), input);
      return {};
    }
    std::optional<json> reply = mcp::answer_line(e.line, f.context, f.profile, f.subject);
    const bool blank = e.line.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (reply)
      check_reply(*reply, e.line);
    else if (!blank && !is_notification_line(e.line))
      broken("line left unanswered", e.line);
    return {};
  };
  // Two pushes, so a line may straddle a read.
  const std::size_t cut = size / 2;
  if (!splitter.push(input.substr(0, cut), sink) || !splitter.push(input.substr(cut), sink) ||
      !splitter.finish(sink))
    broken("splitter failed", input);

  if (input.find_first_of("[{") != std::string_view::npos && input.size() < 4096) {
    // Depth is bounded the way the transport bounds it before parsing.
    int depth = 0, deepest = 0;
    for (char c : input) {
      depth += (c == '[' || c == '{') - (c == ']' || c == '}');
      deepest = std::max(deepest, depth);
    }
    if (deepest <= 128) {
      // The handler checks no profile, so the transport's check stands in
      // front of it here too.
      auto value = orv::util::parse_json(input);
      if (value && !orv::mcp_server::check_profile(f.profile, *value)) {
        auto reply = mcp::handle_request(*value, mcp::Caller{}, f.context);
        if (reply) check_reply(*reply, input);
      }
    }
  }
  return 0;
}
