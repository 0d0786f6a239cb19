// Reading the TOML settings of a server manifest through the shared record
// reader.
#include "server_discovery/qo_md_config.h"

#include "config/toml_record.h"

namespace orv::server_discovery {

Result<QoMdConfig> parse_qo_md_config(std::string_view text) {
  namespace tr = config::toml_record;
  auto config = tr::from_text<QoMdConfig>(text);
  if (!config) return fail(tr::describe(config.error(), text));
  return *std::move(config);
}

}  // namespace orv::server_discovery
