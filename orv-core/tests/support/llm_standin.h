// The loopback LLM stand-in of the provider tests: starts the
// orv_llm_standin program on a free port of 127.0.0.1, queues its replies and
// reads back what it was sent. One object is one server process; the
// destructor ends it (requests still held are dropped with it). Not
// synchronised: use one object from one test thread (the calls under test
// may run on any number of threads).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::testing {

// One answer of the stand-in. A reply with a `path` is used only for a
// request to that path; one without, for the next request to any path.
// Replies are used in the order they were queued.
struct StandinReply {
  std::string path{};
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers{};  // sent with the answer
  int delay_ms = 0;                            // waits this long before answering
  bool hang = false;                           // never answers (until release() or the end)
  bool cut = false;                            // announces the whole body, sends half, closes
  bool sticky = false;                         // stays queued: answers every matching request
};

struct RecordedRequest {
  std::string method;
  std::string path;
  // Names in lower case. A header sent with an empty value is missing:
  // the server library drops those while reading the request.
  std::map<std::string, std::string> headers;
  std::string body;

  // The header's value, empty when absent; `name` in lower case.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.contains(name); }
};

class LlmStandin {
 public:
  // Starts the server; a test failure (and an unusable object) when it
  // cannot start.
  LlmStandin();
  ~LlmStandin();
  LlmStandin(const LlmStandin&) = delete;
  LlmStandin& operator=(const LlmStandin&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }

  void queue(const StandinReply& reply);
  // Every request so far (control calls aside), oldest first.
  std::vector<RecordedRequest> requests() const;
  // Lets every held ("hang") request go with a 504.
  void release();
  // Forgets queued replies and recorded requests.
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The stand-in program itself, for runs with arguments of one's own
// ("--port N", "--replies FILE").
std::string llm_standin_program();

// Protocol-shaped replies. Each is for its provider's path; pass another
// `path` for the chat completions of a provider whose path differs.
StandinReply anthropic_text(const std::string& text, const std::string& stop_reason = "end_turn");
// `input_json` is the tool's input, as JSON text.
StandinReply anthropic_tool_use(const std::string& input_json,
                                const std::string& stop_reason = "tool_use");
StandinReply chat_text(const std::string& text, const std::string& finish_reason = "stop",
                       const std::string& path = "/v1/chat/completions");
StandinReply ollama_text(const std::string& text);
// A reply with this status and raw body (for any path when `path` is empty).
StandinReply status_reply(int status, const std::string& body, const std::string& path = "");
// A 200 whose body is not valid JSON.
StandinReply malformed_json(const std::string& path = "");
// A request that is never answered.
StandinReply never_answers(const std::string& path = "");

}  // namespace orv::testing
