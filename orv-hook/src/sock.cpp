/*
 * Passes one assistant event to the daemon over the project's socket and prints the answer as hook
 * JSON. Standard input is read once, wrapped into a request and sent, with one retry for errors
 * that look passing. A successful reply becomes the printed answer. After a failure the reason is
 * logged first; then a flush ends quietly, while a prompt is stored in the workspace buffer and
 * answered with the degraded notice. The project root is shared by the socket, log and buffer
 * paths.
 */
#include "sock.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "channel/file_lock.h"
#include "channel/json_depth.h"
#include "pipe_client.h"
#include "stdin_limited.h"

namespace orv::hook {
namespace {

namespace fs = std::filesystem;

// Lowers ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte characters stay as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A plain case-sensitive substring search: callers pass text through lower() first and keep the
// words in lower case.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

// ORV_TURN_ID when it is set to valid, non-empty text.
std::optional<std::string> turn_id() {
  const char* value = std::getenv("ORV_TURN_ID");
  // dump() throws on invalid UTF-8, so a bad value is dropped here rather than breaking the whole
  // request.
  if (!value || !*value || !is_utf8(value)) return std::nullopt;
  return std::string(value);
}

nlohmann::json build_request(std::string_view subcommand, const std::string& input) {
  nlohmann::json request = {{"cmd", std::string(subcommand)}};
  // With no input the request is just {"cmd":"flush"}, without a payload; the turn id is left out
  // too, since it only travels beside hook_json.
  if (input.empty()) return request;
  nlohmann::json payload = {{"hook_json", input}};
  if (auto id = turn_id()) payload["turn_id"] = *id;
  request["payload"] = std::move(payload);
  return request;
}

// The prompt of a degraded prompt event: "prompt" when it is non-empty
// text, else the content of the last "user" message.
std::optional<std::string> degraded_prompt(const std::string& input) {
  if (input.empty()) return std::nullopt;
  // The depth is checked before parsing, so an event nested too deeply is refused before a tree is
  // built from it.
  if (!channel::json_nesting_within(input)) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which the next line turns into
  // "no prompt".
  nlohmann::json event = nlohmann::json::parse(input, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return std::nullopt;
  if (auto p = event.find("prompt"); p != event.end() && p->is_string() && !p->get_ref<const std::string&>().empty())
    return p->get<std::string>();
  auto messages = event.find("messages");
  if (messages == event.end() || !messages->is_array()) return std::nullopt;
  // Walks from the newest message back. A user message whose content is not a string is passed
  // over, so an older one with text can still be chosen.
  for (auto m = messages->rbegin(); m != messages->rend(); ++m) {
    if (!m->is_object()) continue;
    auto role = m->find("role");
    auto content = m->find("content");
    if (role != m->end() && role->is_string() && *role == "user" && content != m->end() &&
        content->is_string())
      return content->get<std::string>();
  }
  return std::nullopt;
}

// Appends one record to the prompt buffer under the buffer's lock, which
// every writer of the buffer takes for its one short operation; after a
// second without it the line goes in all the same, as one append.
void buffer_prompt(const fs::path& state, const std::string& prompt) {
  const fs::path workspace = state / "workspace";
  std::error_code ec;
  if (!fs::is_directory(workspace, ec)) return;  // no buffer folder: the prompt is lost
  const int lock = channel::open_lock_file(workspace / ".prompt_buffer.lock");
  if (lock >= 0) (void)channel::lock_exclusive(lock, std::chrono::seconds(1), std::chrono::milliseconds(10));
  // dump() escapes line feeds inside the prompt, so a prompt of several lines still takes one line
  // in the buffer.
  const nlohmann::json record = {{"content", prompt}, {"role", "user"}};
  append_line(workspace / ".prompt_buffer", record.dump());
  if (lock >= 0) ::close(lock);  // closing releases the lock
}

}  // namespace

// An empty context still gives the full shape:
// {"hookSpecificOutput":{"additionalContext":"","hookEventName":"UserPromptSubmit"}}.
std::string hook_answer(std::string_view context) {
  const nlohmann::json answer = {
      {"hookSpecificOutput",
       {{"additionalContext", std::string(context)}, {"hookEventName", "UserPromptSubmit"}}}};
  return answer.dump();
}

std::string degraded_notice(std::string_view reason) {
  return "### orv Memory: DEGRADED (reason: " + std::string(reason) +
         ")\n"
         "The memory daemon was unreachable this turn, so NO memories were injected. This is NOT "
         "the same as \"no relevant memories exist\" \u2014 saved context may be missing. The prompt "
         "was buffered for later extraction.\n"
         "RECOVER FIRST: if this turn may depend on saved context, re-query memory yourself NOW "
         "\u2014 Bash: `./orv-core mem search \"<topic>\" --json`; tools: call orv-recall "
         "`search_memory` with {\"query\":\"<topic>\"}. The daemon often recovers within seconds. "
         "Only if the re-query also fails: tell the user memory was degraded rather than asserting "
         "you have no record of something.";
}

void log_degraded(const fs::path& root, std::string_view cmd, std::string_view reason,
                  std::string_view error) {
  const fs::path state = orv_dir(root);
  const fs::path logs = state / "logs";
  // Gives up silently when either folder cannot be made: a missing log entry must not stop the
  // fallback that follows.
  if (!make_state_folder(state) || !make_private_dirs(logs)) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // The error may hold arbitrary bytes, so it is made valid UTF-8 before it is cut to 300
  // characters; dump() would throw otherwise. A clock set before 1970 is logged as 0.
  const nlohmann::json record = {{"cmd", std::string(cmd)},
                                 {"err", first_scalars(utf8_lossy(error), 300)},
                                 {"reason", std::string(reason)},
                                 {"ts", secs > 0 ? secs : 0}};
  append_line(logs / "hook-degraded.jsonl", record.dump());
}

Status cmd_sock(std::string_view subcommand) {
  const bool is_flush = subcommand == "flush";
  // Found once: every file of this run (the socket, the degraded log, the
  // prompt buffer) belongs to the same project.
  auto root = project_root();
  if (!root) return std::unexpected(root.error());
  if (subcommand == "prompt") {
    const fs::path marker = orv_dir(*root) / "workspace" / ".bootstrapping";
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present too, and unlink
    // removes the link itself, not its target.
    if (fs::symlink_status(marker, ec).type() != fs::file_type::not_found) {
      (void)::unlink(marker.c_str());
      debug_line("[orv-hook sock] cleared stale .bootstrapping marker (its writer was retired)");
    }
  }
  // A flush may wait 10 seconds for its input, other commands 2. The bytes are made valid UTF-8
  // because they go into the request as a JSON string.
  const std::string input = utf8_lossy(read_stdin_limited(is_flush ? 10000 : 2000));
  const fs::path socket = orv_dir(*root) / "daemon.sock";
  const unsigned limit = is_flush ? 120 : 5;

  PipeError last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reply = pipe_exchange(socket, build_request(subcommand, input), limit);
    // Only a JSON true counts as success: a missing "ok" reads as null and the string "true" does
    // not match, so both go down the error path.
    if (reply && reply->is_object() && reply->value("ok", nlohmann::json()) == true) {
      const nlohmann::json data = reply->value("data", nlohmann::json());
      const nlohmann::json none;
      // The contains() check must come first, because [] on a const object requires the key to
      // exist. Both branches are const lvalues, so the reference binds without a copy.
      const nlohmann::json& degraded = data.is_object() && data.contains("recall_degraded")
                                           ? data["recall_degraded"] : none;
      // A partly degraded recall is only logged; the context that did arrive is still printed
      // below.
      if (degraded.is_string())
        log_degraded(*root, subcommand, degraded.get<std::string>(), "daemon answered; recall incomplete");
      std::string context;
      if (data.is_object())
        if (auto c = data.find("additional_context"); c != data.end() && c->is_string())
          context = c->get<std::string>();
      return write_stdout(hook_answer(context));
    }
    if (!reply) {
      last = reply.error();
    } else {
      const nlohmann::json error =
          reply->is_object() ? reply->value("error", nlohmann::json()) : nlohmann::json();
      last = PipeError{error.is_string() ? error.get<std::string>() : "unknown error"};
    }
    const std::string e = lower(last.text);
    // Only the first attempt may retry, and only for these texts. "Daemon busy" can come from a
    // reply with an error as well as from the transport. A second failure always reaches the
    // break, with its own error in last.
    if (attempt == 0 && contains_any(e, {"broken pipe", "connection reset", "os error 32",
                                         "os error 35", "resource temporarily unavailable",
                                         "daemon busy"})) {
      debug_line("[orv-hook sock] transient error (" + last.text + "), retrying in 200ms");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    break;
  }

  debug_line("[orv-hook sock] socket unavailable (" + last.text + "), falling back");
  const std::string reason = failure_reason(last);
  log_degraded(*root, subcommand, reason, last.text);
  if (is_flush) {
    debug_line("[orv-hook sock flush fallback] daemon unavailable, skipping flush");
    debug_line("[qo] flush skipped: daemon not running. Start with: qo daemon start");
    return {};
  }
  if (subcommand == "prompt") {
    // The prompt is buffered before the notice is printed, so a failed write to standard output
    // does not lose it.
    if (auto prompt = degraded_prompt(input)) buffer_prompt(orv_dir(*root), *prompt);
    return write_stdout(hook_answer(degraded_notice(reason)));
  }
  debug_line("[orv-hook sock] unknown subcommand: " + std::string(subcommand));
  return {};
}

}  // namespace orv::hook
