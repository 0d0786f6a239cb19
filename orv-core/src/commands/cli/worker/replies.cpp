/*
 * Builds the worker's reply objects and turns them into protocol lines, without writing to a
 * descriptor itself. Output text is made valid UTF-8 on entry, while error text is stored as given
 * and repaired when the line is written.
 */
#include "cli/worker/replies.h"

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::worker {

using json = nlohmann::json;

json text_reply(std::string_view bytes) {
  json reply = json::object();
  reply["ok"] = true;
  reply["stdout"] = util::to_valid_utf8(bytes);
  reply["stderr"] = "";
  reply["code"] = 0;
  return reply;
}

json call_failure(std::string_view text) {
  json reply = json::object();
  reply["ok"] = false;
  reply["error"] = std::string(text);
  reply["stdout"] = "";
  reply["stderr"] = std::string(text);
  reply["code"] = 1;
  return reply;
}

json refusal(std::string_view text) {
  json reply = json::object();
  reply["ok"] = false;
  reply["error"] = std::string(text);
  reply["code"] = 1;
  return reply;
}

json error_reply(const Error& error) { return refusal(error.message()); }

std::string reply_line(const json& reply) {
  // Without the replace handler, dump would throw on invalid UTF-8 in an error text.
  std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace orv::worker
