// The MCP server over loopback HTTP: POST /mcp carries one JSON-RPC message
// and gets one JSON reply; GET /health answers without a token. Every other
// route checks the bearer token first (a registered client of mcp_clients,
// or the owner's console token), so an unknown path or method answers 401
// before 404 or 405. Requests from a page of another origin, or for a host
// name that is not loopback, get 403; no CORS header is ever sent.
//
// Each client is held to its own tool profile and its per-minute ceiling of
// tool calls, and every tool call leaves an egress-audit row before its
// reply. The tool-execution context is read-only, so requests run side by
// side: `initialize`, `ping` and `tools/list` are answered while tools run,
// and at most kMaxConcurrentToolCalls tool calls run at once (more wait in
// arrival order).
//
// Thread-safe; one HttpServer serves from a pool of its own threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mcp_server/tool_profile.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_http {

inline constexpr std::uint16_t kDefaultPort = 8787;
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;
inline constexpr int kMaxConcurrentToolCalls = 8;

struct ServeOptions {
  std::filesystem::path project_folder;  // holds .orv/console.token
  mcp_server::ToolProfile profile;       // the launch profile (the owner's)
  std::shared_ptr<db::Database> db;      // client lookups and audit rows
  std::string vault = "portable";        // the launch vault (the owner's)
  std::shared_ptr<db::Database> memory_db;
  std::uint16_t port = kDefaultPort;     // 0: any free port
};

// A bound, serving endpoint. `start` reads (or creates) the console token,
// prunes audit rows older than 30 days, builds the context and binds
// 127.0.0.1:port; it fails with the first step that fails, before serving.
class HttpServer {
 public:
  static Result<std::unique_ptr<HttpServer>> start(const ServeOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // Blocks until stop() (or a failure of the listener).
  Status wait();
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The `mcp-server --http` run: starts, writes the two "[orv-mcp]" start-up
// lines to standard error, and serves until the process is stopped.
Status serve(const ServeOptions& options);

// "internal error: " follows this: the first line of the error's own text,
// its runs of white space made single spaces ("error" for an empty text,
// "request failed" when only white space remains).
std::string internal_error_line(const Error& error);

}  // namespace orv::mcp_http
