// Reading http(s) URLs by the browsers' rules, as far as the phone gate's
// host check needs them: scheme, authority, host (domain, IPv4, IPv6), port,
// path and query.
#include "text_gate/gate_url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "net/loopback.h"

namespace orv::text_gate {
namespace {

// Reads URL text into its parts and writes a new URL from them when the host is this computer.
// Both public functions start at parse_url, which cleans the text, cuts out the authority and
// hands the host to parse_host; that takes the IPv6, IPv4 or domain path and returns one standard
// spelling. Because the host is compared only in that spelling, forms such as 0x7f000001 need no
// rules of their own. A part that cannot be read gives nullopt, which ends the whole parse.
struct Url {
  std::string scheme;
  std::string host;  // serialised
  std::optional<std::uint32_t> port;
  std::string path;
  std::optional<std::string> query;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns at least one part, even for empty text, which is why callers may use back() unchecked.
// "1." gives "1" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (dot == s.npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    // Here 0177 gives 1*64 + 7*8 + 7 = 127, while 08 is refused because 8 is no octal digit.
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : s) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // Anything past 2^32 is refused later; stop growing well before overflow.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

// Decides by the last part alone whether a domain must be an IPv4 address. "127.0.0.1.evil" stays
// a domain, while "a..1" goes to parse_ipv4 and is refused there instead of passing as a name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All digits count even when they are no valid number: "09" fails as octal, yet must not fall
  // back to being a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t n = numbers.size();
  // The last part fills the bytes that remain, 5 - n of them. For "1.16777216" n is 2, so the
  // limit is 2^24 = 16777216 and the address is refused. The check for more than four parts keeps
  // the shift within 8 to 32 bits.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" this is 1 + (127 << 24) = 2130706433, written out as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                     address & 255);
}

// Fills address from the left, with piece as the next index to write and compress as the index
// just after the "::", or -1 without one. At the end the pieces after the "::" are moved to the
// right.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const auto end = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !end() && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so step back and read them again as decimal.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!end()) {
        int part = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (end() || !is_digit(at(p))) return std::nullopt;
        while (!end() && is_digit(at(p))) {
          const int digit = at(p) - '0';
          if (part == -1) part = digit;
          else if (part == 0) return std::nullopt;
          else part = part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: 192.168 gives 192 * 256 + 168 = 0xc0a8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      // A single colon at the end is refused, but "1::" passes since its second colon is still
      // unread.
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // For "::1" compress is 1 and piece is 2, so one swap moves the 1 from index 1 to index 7 and
  // leaves zeros in the gap.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one colon, so a second completes the "::";
      // only a run at the start needs both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The text must not be empty, since front() is read at once; parse_url refuses an empty host
// before calling.
std::optional<std::string> parse_host(std::string_view text) {
  if (text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    const auto a = parse_ipv6(text.substr(1, text.size() - 2));
    if (!a) return std::nullopt;
    return serialise_ipv6(*a);
  }
  std::string domain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Escapes are decoded once, before the character checks, so a%2Fb is refused for its slash. A
    // '%' without two hex digits stays and is refused below, as is one that decoding produced.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      domain += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      domain += text[i];
    }
  }
  // Hosts outside ASCII would need the full international mapping; none of
  // them is needed to reach this computer, so they are simply not accepted.
  for (char& c : domain) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return std::nullopt;
    if (b <= 0x20 || b == 0x7F) return std::nullopt;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
    c = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Percent-encodes what an HTTP client would refuse or read differently.
std::string encode_part(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // '%' is left alone so that existing escapes such as %20 are not encoded twice.
    if (b <= 0x20 || b >= 0x7F || std::string_view("\"<>`{}|^\\'").find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string s;
  for (const char c : input.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  Url url;
  for (const char c : std::string_view(s).substr(0, i)) url.scheme += lower(c);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  ++i;
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;

  std::size_t auth_end = s.find_first_of("/\\?#", i);
  if (auth_end == std::string::npos) auth_end = s.size();
  std::string_view authority = std::string_view(s).substr(i, auth_end - i);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') in_brackets = true;
    else if (authority[k] == ']') in_brackets = false;
    else if (authority[k] == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    std::uint32_t port = 0;
    for (const char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so a long run of digits cannot overflow the 32-bit value.
      if (port > 65535) return std::nullopt;
    }
    const std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
    if (!digits.empty() && port != default_port) url.port = port;
  }

  std::string_view rest = std::string_view(s).substr(auth_end);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view path = rest;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    url.query = encode_part(rest.substr(q + 1));
  }
  std::string slashed(path);
  // Only the path has its backslashes turned into slashes; in the query encode_part writes them as
  // %5C.
  for (char& c : slashed)
    if (c == '\\') c = '/';
  url.path = slashed.empty() ? "/" : encode_part(slashed);
  return url;
}

}  // namespace

std::optional<std::string> serialised_host(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

std::optional<std::string> loopback_gate_url(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return std::nullopt;
  if (!net::is_loopback_host(url->host, net::LoopbackAddresses::Usual)) return std::nullopt;
  std::string out = url->scheme + "://" + url->host;
  if (url->port) out += fmt::format(":{}", *url->port);
  out += url->path;
  if (url->query) out += "?" + *url->query;
  return out;
}

}  // namespace orv::text_gate
