// What the line servers' fuzz targets check of every reply: one compact JSON
// object line with a boolean "ok", keys in byte order, ended by one line
// feed. A broken promise aborts with what broke and the start of the line.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/json_instances.h"

namespace orv::fuzz {

[[noreturn]] inline void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz: %s: %.*s\n", what,
               static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

// The reply's value, once every check held.
inline nlohmann::json check_reply_line(std::string_view line) {
  if (line.empty() || line.back() != '\n') broken("reply without its line feed", line);
  std::string_view body = line.substr(0, line.size() - 1);
  if (body.find('\n') != std::string_view::npos) broken("reply of more than one line", line);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    broken("reply is not JSON", line);
  }
  if (!value.is_object() || !value.contains("ok") || !value["ok"].is_boolean())
    broken("reply without ok", line);
  if (value.dump() != body) broken("reply not compact with sorted keys", line);
  return value;
}

}  // namespace orv::fuzz
