// Reading hosts.toml through the shared record reader.
#include "hosts/host_registry.h"

#include "config/toml_record.h"

namespace orv::hosts {

Result<HostRegistry> parse_registry_text(std::string_view text) {
  namespace tr = config::toml_record;
  auto registry = tr::from_text<HostRegistry>(text);
  if (!registry) return fail(tr::describe(registry.error(), text));
  return *std::move(registry);
}

}  // namespace orv::hosts
