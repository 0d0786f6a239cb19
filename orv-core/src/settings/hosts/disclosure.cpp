// Disclosure of the host "local". Without host rules the fallback vault is
// the whole answer.
#include "hosts/disclosure.h"

namespace orv::hosts {

Disclosure local_disclosure(std::string_view fallback_vault) {
  return Disclosure{.kind = Disclosure::Kind::Vault, .name = std::string(fallback_vault)};
}

}  // namespace orv::hosts
