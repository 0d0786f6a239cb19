// See loopback.h.
#include "net/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace orv::net {

// Judges a host by its text alone, without a name lookup: lowercase it, compare with "localhost",
// strip URL brackets, then try it as IPv6 and last as IPv4.
bool is_loopback_host(std::string_view host, LoopbackAddresses which) {
  std::string text(host);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (text == "localhost") return true;
  const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = text.substr(1, text.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  in_addr v4{};
  if (bracketed || inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
  const std::uint32_t address = ntohl(v4.s_addr);
  return which == LoopbackAddresses::Any ? (address >> 24) == 127 : address == INADDR_LOOPBACK;
}

}  // namespace orv::net
