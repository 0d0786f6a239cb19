// One structured answer from the Claude command-line program: the program
// run once in print mode with the prompt on its standard input, its JSON
// envelope unwrapped, a code fence around the answer removed, and the answer
// read as the caller's type. The child runs in a fresh private folder
// (removed afterwards), with permission checks on, without orv's own
// secrets and (unless ORV_BOARD_USE_API_KEY) without ANTHROPIC_API_KEY, and
// within ORV_BOARD_LLM_TIMEOUT_SECS. Each call starts and ends one child;
// calls share nothing and may run on several threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::board {

// The model used when ORV_BOARD_LLM_MODEL is unset.
inline constexpr std::string_view kDefaultLlmModel = "claude-haiku-4-5-20251001";
// The wait for the child when ORV_BOARD_LLM_TIMEOUT_SECS is unset or unreadable.
inline constexpr std::chrono::seconds kDefaultLlmTimeout{300};

// ORV_BOARD_LLM_MODEL as it is (an empty value included); the default when
// unset or not valid UTF-8. Read on every call.
std::string llm_model();
// True only for ORV_BOARD_USE_API_KEY exactly "1" or "true" in any case.
bool llm_use_api_key();
// ORV_BOARD_LLM_TIMEOUT_SECS, trimmed, as a positive whole number of
// seconds; the default otherwise.
std::chrono::seconds llm_timeout();

// The answer without a fence that wraps all of it: trimmed, then, when it
// begins with three backquotes, leading "```json" openers, leading and
// trailing "```" markers removed and trimmed again. Never fails.
std::string strip_json_fence(std::string_view answer);

// Runs the program with the prompt and returns the envelope's "result"
// text after strip_json_fence. Errors: the spawn hint, the exit text
// "claude -p exited ...", "claude -p timed out after <n> s", "parse claude
// -p envelope", "no `result` field in claude -p output".
Result<std::string> claude_answer(std::string_view prompt);

// The envelope the program printed (its whole standard output) unwrapped:
// the "result" text after strip_json_fence. "parse claude -p envelope" over
// the parser's error; "no `result` field in claude -p output" when it is not
// an object with a text "result".
Result<std::string> read_envelope(std::string_view output);

// What produces an answer from a prompt: claude_answer, or a stand-in in
// unit tests.
using Answerer = std::function<Result<std::string>(std::string_view prompt)>;

// "parse JSON from claude response (first 200 chars: <excerpt>)" over the
// parser's message.
Error answer_parse_error(std::string_view answer, std::string parser_message);

// Reads a stripped answer as T. Each answer type declares its
// specialisation beside itself (board_llm/plan.h, board_llm/specify.h);
// the error is answer_parse_error.
template <class T>
Result<T> read_answer(std::string_view answer);

// The whole call: claude_answer (or `ask`), then read_answer<T>.
template <class T>
Result<T> claude_json(std::string_view prompt, const Answerer& ask = claude_answer) {
  auto answer = ask(prompt);
  if (!answer) return fail(answer.error());
  return read_answer<T>(*answer);
}

}  // namespace orv::board
