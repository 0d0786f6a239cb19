// The one rule of which hosts are this machine's loopback, for every check
// that lets plain http or a browser's request through only to loopback.
#pragma once

#include <string_view>

namespace orv::net {

// Which loopback addresses count.
enum class LoopbackAddresses {
  Any,    // all of 127.0.0.0/8 and ::1
  Usual,  // 127.0.0.1 and ::1 alone, for a peer known to listen only there
};

// True for "localhost" (any case; "localhost." and its subdomains are not),
// an IPv4 loopback address in the dotted quad, and the IPv6 loopback ::1 in
// any standard text form, bare or in URL brackets. An IPv4-mapped address
// ("::ffff:127.0.0.1") is not loopback by this rule, nor are 0.0.0.0 and
// "::".
bool is_loopback_host(std::string_view host, LoopbackAddresses which = LoopbackAddresses::Any);

}  // namespace orv::net
