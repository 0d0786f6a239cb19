#include "api_http/connection_view.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "channel/json_depth.h"
#include "channel/utf8.h"
#include "util/mask_secret.h"

namespace orv::api_http {

namespace {

using Headers = std::map<std::string, std::string>;

// One code point as a quoted text shows it.
void escape_code_point(std::string& out, char32_t cp, std::string_view bytes) {
  switch (cp) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  // Controls and the invisible format characters cannot be told apart on
  // screen, so they are written by number.
  const bool hidden = cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
                      (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff;
  if (hidden) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    return;
  }
  out += bytes;
}

char32_t decode(std::string_view seq) {
  const auto b0 = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return b0;
  char32_t cp = b0 & (seq.size() == 2 ? 0x1f : seq.size() == 3 ? 0x0f : 0x07);
  for (std::size_t i = 1; i < seq.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(seq[i]) & 0x3f);
  return cp;
}

std::string shown(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const int len = channel::utf8_sequence(text, i);
    if (len < 0) {
      // A stored byte that is no UTF-8 shows as the replacement character.
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-len);
      continue;
    }
    const std::string_view seq = text.substr(i, static_cast<std::size_t>(len));
    escape_code_point(out, decode(seq), seq);
    i += static_cast<std::size_t>(len);
  }
  return out + "\"";
}

std::string text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + shown(items[i]);
  return out + "]";
}

template <class T, class F>
std::string optional_of(const std::optional<T>& value, F&& show) {
  return value ? "Some(" + show(*value) + ")" : std::string("None");
}

std::string masked_map(const Headers& headers) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : headers) {
    out += (first ? "" : ", ") + shown(name) + ": " + shown(util::mask_secret(value));
    first = false;
  }
  return out + "}";
}

}  // namespace

std::string connection_text(const db::MCPConnectionType& connection) {
  struct Show {
    std::string operator()(const db::MCPConnectionType::STDIO& s) const {
      return "STDIO { command: " + shown(s.command) + ", args: " + text_list(s.args) + " }";
    }
    std::string operator()(const db::MCPConnectionType::HTTP& h) const {
      return "HTTP { url: " + shown(h.url) + ", headers: " + optional_of(h.headers, masked_map) +
             ", transport: " + optional_of(h.transport, [](const std::string& t) { return shown(t); }) + " }";
    }
    std::string operator()(const db::MCPConnectionType::DockerGateway& g) const {
      return "DockerGateway { servers: " + text_list(g.servers) + ", transport: " + shown(g.transport) +
             ", port: " + optional_of(g.port, [](std::uint16_t p) { return std::to_string(p); }) + " }";
    }
  };
  return std::visit(Show{}, connection.value);
}


// The stored connection configuration as stored, but with the value of each
// header masked: the read-back value where the connection has it (stored
// values may be sealed), else the stored text. Text that is not JSON, or has
// no header values, comes back as it is.
std::string masked_config(const std::string& stored, const db::MCPConnectionType& type) {
  if (!channel::json_nesting_within(stored)) return stored;
  nlohmann::json config = nlohmann::json::parse(stored, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return stored;
  auto headers = config.find("headers");
  if (headers == config.end() || !headers->is_object() || headers->empty()) return stored;
  const auto* http = std::get_if<db::MCPConnectionType::HTTP>(&type.value);
  for (auto it = headers->begin(); it != headers->end(); ++it) {
    if (http && http->headers) {
      if (auto read = http->headers->find(it.key()); read != http->headers->end()) {
        it.value() = util::mask_secret(read->second);
        continue;
      }
    }
    it.value() = util::mask_secret(it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
  }
  return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orv::api_http
