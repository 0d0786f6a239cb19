// Starting and steering the loopback LLM stand-in program.
#include "support/llm_standin.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>

#include "process/spawn.h"

namespace orv::testing {
namespace {

using nlohmann::json;

json to_json(const StandinReply& r) {
  return json{{"path", r.path},         {"status", r.status},
              {"body", r.body},         {"content_type", r.content_type},
              {"delay_ms", r.delay_ms}, {"hang", r.hang},
              {"cut", r.cut},           {"sticky", r.sticky},
              {"headers", r.headers}};
}

// The first line the program writes: "listening on http://127.0.0.1:<port>".
int read_port(int fd) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return 0;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return 0;
    if (c == '\n') break;
    line += c;
  }
  const auto colon = line.rfind(':');
  if (!line.starts_with("listening on ") || colon == std::string::npos) return 0;
  return std::atoi(line.c_str() + colon + 1);
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

struct LlmStandin::Impl {
  std::optional<process::Child> child;
  std::unique_ptr<httplib::Client> control;

  void post(const std::string& path, const std::string& body) {
    if (!control) return;  // the start already failed the test
    auto res = control->Post(path, body, "application/json");
    EXPECT_TRUE(res && res->status == 200) << "stand-in control call " << path << " failed";
  }
};

LlmStandin::LlmStandin() : impl_(std::make_unique<Impl>()) {
  process::SpawnOptions options;
  options.argv = {ORV_LLM_STANDIN_BIN};
  options.in = process::Stdio::null;
  options.out = process::Stdio::pipe;
  options.register_child = true;
  auto child = process::spawn(options);
  if (!child) {
    ADD_FAILURE() << "start the LLM stand-in: " << child.error().chain();
    return;
  }
  port_ = read_port(child->stdout_fd());
  impl_->child.emplace(std::move(*child));
  if (port_ <= 0) {
    ADD_FAILURE() << "the LLM stand-in did not say its port";
    return;
  }
  impl_->control = std::make_unique<httplib::Client>("127.0.0.1", port_);
  impl_->control->set_connection_timeout(5);
  impl_->control->set_read_timeout(10);
}

LlmStandin::~LlmStandin() {
  if (impl_->child) {
    (void)impl_->child->kill(SIGKILL);
    (void)impl_->child->wait();
  }
}

std::string llm_standin_program() { return ORV_LLM_STANDIN_BIN; }

std::string LlmStandin::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LlmStandin::queue(const StandinReply& reply) {
  impl_->post("/_standin/replies", to_json(reply).dump());
}

std::vector<RecordedRequest> LlmStandin::requests() const {
  std::vector<RecordedRequest> out;
  if (!impl_->control) return out;
  auto res = impl_->control->Get("/_standin/requests");
  if (!res || res->status != 200) {
    ADD_FAILURE() << "stand-in requests could not be read";
    return out;
  }
  for (const json& r : json::parse(res->body)) {
    RecordedRequest one;
    one.method = r["method"];
    one.path = r["path"];
    for (const auto& [name, value] : r["headers"].items())
      one.headers[name] = value.get<std::string>();
    one.body = r["body"];
    out.push_back(std::move(one));
  }
  return out;
}

void LlmStandin::release() { impl_->post("/_standin/release", ""); }

void LlmStandin::reset() { impl_->post("/_standin/reset", ""); }

StandinReply anthropic_text(const std::string& text, const std::string& stop_reason) {
  StandinReply r;
  r.path = "/v1/messages";
  r.body = json{{"id", "msg_queued"},
                {"type", "message"},
                {"role", "assistant"},
                {"content", json::array({json{{"type", "text"}, {"text", text}}})},
                {"stop_reason", stop_reason}}
               .dump();
  return r;
}

StandinReply anthropic_tool_use(const std::string& input_json, const std::string& stop_reason) {
  StandinReply r;
  r.path = "/v1/messages";
  r.body = json{{"id", "msg_queued"},
                {"type", "message"},
                {"role", "assistant"},
                {"content", json::array({json{{"type", "tool_use"},
                                              {"id", "toolu_queued"},
                                              {"name", "emit"},
                                              {"input", json::parse(input_json)}}})},
                {"stop_reason", stop_reason}}
               .dump();
  return r;
}

StandinReply chat_text(const std::string& text, const std::string& finish_reason,
                       const std::string& path) {
  StandinReply r;
  r.path = path;
  r.body =
      json{{"id", "chatcmpl-queued"},
           {"object", "chat.completion"},
           {"choices", json::array({json{{"index", 0},
                                         {"message", {{"role", "assistant"}, {"content", text}}},
                                         {"finish_reason", finish_reason}}})}}
          .dump();
  return r;
}

StandinReply ollama_text(const std::string& text) {
  StandinReply r;
  r.path = "/api/generate";
  r.body = json{{"response", text}, {"done", true}}.dump();
  return r;
}

StandinReply status_reply(int status, const std::string& body, const std::string& path) {
  StandinReply r;
  r.path = path;
  r.status = status;
  r.body = body;
  return r;
}

StandinReply malformed_json(const std::string& path) {
  StandinReply r;
  r.path = path;
  r.body = R"({"content": [{"type": "text", "text": "cut)";
  return r;
}

StandinReply never_answers(const std::string& path) {
  StandinReply r;
  r.path = path;
  r.hang = true;
  return r;
}

}  // namespace orv::testing
