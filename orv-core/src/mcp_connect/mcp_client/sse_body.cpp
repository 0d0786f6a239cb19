// Reading server-sent events: the whole-body reader and the incremental one.
#include "mcp_client/sse_body.h"

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace orv::mcp_client {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> parse_sse_response(std::string_view body) {
  std::string joined;
  bool collected = false;
  bool in_data = false;  // a data line was seen since the last event line
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view raw = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    if (line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
      if (!rest.empty()) {
        joined += rest;
        collected = true;
      }
      in_data = true;
    } else if (!in_data || line.starts_with(":")) {
      continue;
    } else if (line.starts_with("event:")) {
      in_data = false;
    } else {
      // A message broken over several lines after its data line.
      joined += line;
      collected = true;
    }
  }
  if (!collected) return fail("No data: lines found in SSE response");
  if (auto checked = util::parse_json(joined); !checked)
    return fail("Invalid JSON in SSE data: " + checked.error().message());
  return joined;
}

void SseEventReader::feed(std::string_view chunk, std::vector<SseEvent>& out) {
  for (const char c : chunk) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;  // the second half of "\r\n"
    }
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      std::string text = std::move(line_);
      line_.clear();
      line(text, out);
    } else {
      line_ += c;
    }
  }
}

void SseEventReader::finish(std::vector<SseEvent>& out) {
  if (!line_.empty()) {
    std::string text = std::move(line_);
    line_.clear();
    line(text, out);
  }
  dispatch(out);
}

void SseEventReader::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    dispatch(out);
    return;
  }
  if (text.front() == ':') return;
  const auto colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    if (has_data_) data_ += '\n';
    data_ += value;
    has_data_ = true;
  } else if (field == "event") {
    event_ = value;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_ = std::string(value);
  }
}

void SseEventReader::dispatch(std::vector<SseEvent>& out) {
  if (has_data_) {
    out.push_back(SseEvent{event_.empty() ? "message" : event_, std::move(data_), id_});
  }
  data_.clear();
  event_.clear();
  has_data_ = false;
  id_.reset();
}

}  // namespace orv::mcp_client
