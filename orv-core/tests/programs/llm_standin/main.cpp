// A loopback stand-in for the LLM services the providers talk to: the
// Anthropic messages API, OpenAI-compatible chat completions (any path
// ending in /chat/completions), Ollama's generate call and the model lookup.
// It answers what it was told to (queued replies, each optionally for one
// path), otherwise a plain protocol-shaped answer, and records every request.
//
//   orv_llm_standin [--port N] [--replies FILE]
//
// Port 0 (the default) takes a free one. The first line on standard output is
// "listening on http://127.0.0.1:<port>". FILE holds one reply or a JSON
// array of replies, queued at start. Control calls (never recorded):
//   POST /_standin/replies   a reply object or an array of them, queued
//   GET  /_standin/requests  every recorded request, oldest first
//   POST /_standin/reset     forgets queued replies and recorded requests
//   POST /_standin/release   lets every request held by "hang" go (504)
//
// A reply: {"path": "/v1/messages" (empty: any path), "status": 200,
// "body": "<raw text>" or "json": <value>, "content_type": "...",
// "headers": {name: value} (sent with the answer), "delay_ms": 0,
// "hang": false (never answers until released), "cut": false
// (announces the whole body, sends half, closes), "sticky": false (stays
// queued after use)}.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace {

using nlohmann::json;

struct Reply {
  std::string path;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  int delay_ms = 0;
  bool hang = false;
  bool cut = false;
  bool sticky = false;
};

Reply reply_from(const json& j) {
  Reply r;
  r.path = j.value("path", "");
  r.status = j.value("status", 200);
  if (j.contains("json")) {
    r.body = j["json"].dump();
  } else {
    r.body = j.value("body", "");
  }
  r.content_type = j.value("content_type", "application/json");
  if (j.contains("headers") && j["headers"].is_object()) {
    for (const auto& [name, value] : j["headers"].items())
      r.headers[name] = value.get<std::string>();
  }
  r.delay_ms = j.value("delay_ms", 0);
  r.hang = j.value("hang", false);
  r.cut = j.value("cut", false);
  r.sticky = j.value("sticky", false);
  return r;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The answer of a path nobody queued a reply for.
Reply default_reply(const httplib::Request& req) {
  Reply r;
  json in = json::parse(req.body, nullptr, false);
  const std::string model = in.is_object() && in.contains("model") && in["model"].is_string()
                                ? in["model"].get<std::string>()
                                : "standin-model";
  if (req.method == "POST" && req.path == "/v1/messages") {
    r.body = json{{"id", "msg_standin"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"model", model},
                  {"content", json::array({json{{"type", "text"}, {"text", "standin reply"}}})},
                  {"stop_reason", "end_turn"}}
                 .dump();
  } else if (req.method == "POST" && ends_with(req.path, "/chat/completions")) {
    r.body =
        json{{"id", "chatcmpl-standin"},
             {"object", "chat.completion"},
             {"model", model},
             {"choices",
              json::array({json{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", "standin reply"}}},
                                {"finish_reason", "stop"}}})}}
            .dump();
  } else if (req.method == "POST" && req.path == "/api/generate") {
    r.body = json{{"model", model}, {"response", "standin reply"}, {"done", true}}.dump();
  } else if (req.method == "GET" && req.path.starts_with("/v1/models/")) {
    r.body = json{{"id", req.path.substr(11)}, {"type", "model"}}.dump();
  } else {
    r.status = 404;
    r.body = json{{"error", "no such path: " + req.path}}.dump();
  }
  return r;
}

class Standin {
 public:
  void queue(const json& j) {
    std::lock_guard lock(mu_);
    if (j.is_array()) {
      for (const json& one : j) replies_.push_back(reply_from(one));
    } else {
      replies_.push_back(reply_from(j));
    }
  }

  void reset() {
    std::lock_guard lock(mu_);
    replies_.clear();
    recorded_ = json::array();
  }

  void release() {
    std::lock_guard lock(mu_);
    ++release_generation_;
    released_.notify_all();
  }

  std::string recorded() {
    std::lock_guard lock(mu_);
    return recorded_.dump();
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Reply r;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mu_);
      json headers = json::object();
      for (const auto& [name, value] : req.headers) {
        // The server's own notes about the connection are not request headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT")
          continue;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[lower] = value;
      }
      recorded_.push_back(json{
          {"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}});
      auto it = replies_.begin();
      while (it != replies_.end() && !it->path.empty() && it->path != req.path) ++it;
      if (it != replies_.end()) {
        r = *it;
        if (!r.sticky) replies_.erase(it);
      } else {
        r = default_reply(req);
      }
      generation = release_generation_;
    }
    if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
    if (r.hang) {
      std::unique_lock lock(mu_);
      released_.wait(lock, [&] { return release_generation_ != generation; });
      res.status = 504;
      res.set_content("released", "text/plain");
      return;
    }
    res.status = r.status;
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
    if (r.cut) {
      const std::string body = r.body;
      res.set_content_provider(body.size(), r.content_type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body.data(), body.size() / 2);
                                 return false;  // ends the connection
                               });
      return;
    }
    res.set_content(r.body, r.content_type);
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  std::uint64_t release_generation_ = 0;
  std::deque<Reply> replies_;
  json recorded_ = json::array();
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string replies_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--replies" && i + 1 < argc) {
      replies_file = argv[++i];
    } else {
      std::fputs("usage: orv_llm_standin [--port N] [--replies FILE]\n", stderr);
      return 2;
    }
  }
  Standin standin;
  if (!replies_file.empty()) {
    std::ifstream in(replies_file);
    std::stringstream text;
    text << in.rdbuf();
    json j = json::parse(text.str(), nullptr, false);
    if (!in || j.is_discarded()) {
      std::fprintf(stderr, "orv_llm_standin: cannot read replies from %s\n", replies_file.c_str());
      return 2;
    }
    standin.queue(j);
  }

  httplib::Server server;
  // Held ("hang") requests each keep a thread; leave room for the rest.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.Post("/_standin/replies", [&](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) {
      res.status = 400;
      res.set_content("replies must be JSON", "text/plain");
      return;
    }
    standin.queue(j);
    res.set_content("queued", "text/plain");
  });
  server.Get("/_standin/requests", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(standin.recorded(), "application/json");
  });
  server.Post("/_standin/reset", [&](const httplib::Request&, httplib::Response& res) {
    standin.reset();
    res.set_content("reset", "text/plain");
  });
  server.Post("/_standin/release", [&](const httplib::Request&, httplib::Response& res) {
    standin.release();
    res.set_content("released", "text/plain");
  });
  auto any = [&](const httplib::Request& req, httplib::Response& res) { standin.serve(req, res); };
  server.Get(R"(/(?!_standin/).*)", any);
  server.Post(R"(/(?!_standin/).*)", any);
  server.Put(R"(/(?!_standin/).*)", any);
  server.Delete(R"(/(?!_standin/).*)", any);

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "orv_llm_standin: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
