// Reading hosts.toml through the shared record reader.
#include "hosts/host_registry.h"

#include "config/toml_record.h"
#include "hosts/error_text.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::hosts {

// Turns hosts.toml text into a HostRegistry and answers questions about the result.
// HostRegistry::load reads the file, checks its encoding and passes the text to
// parse_registry_text, putting a context message over whichever step failed. The counts and the
// lookup work on the finished map alone.
Result<HostRegistry> parse_registry_text(std::string_view text) {
  namespace tr = config::toml_record;
  auto registry = tr::from_text<HostRegistry>(text);
  if (!registry) return fail(tr::describe(registry.error(), text));
  return *std::move(registry);
}

Result<HostRegistry> HostRegistry::load(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  // A bad encoding is stored as a failed read, so the next line reports it under the read context,
  // not the parse one.
  if (text && !util::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) return std::unexpected<Error>(text.error().context(read_hosts_toml(path)));
  return errctx::with_context(parse_registry_text(*text), [&] { return parse_hosts_toml(path); });
}

StatusCounts HostRegistry::status_counts() const {
  StatusCounts counts;
  for (const auto& [id, host] : hosts) {
    switch (host.status) {
      case Status::Stable:
        ++counts.stable;
        break;
      case Status::Planned:
        ++counts.planned;
        break;
      case Status::Unsupported:
        ++counts.unsupported;
        break;
    }
  }
  return counts;
}

const Host* HostRegistry::find(std::string_view id) const {
  const auto it = hosts.find(std::string(id));
  // The pointer leads into the map, so it dies with this registry.
  return it == hosts.end() ? nullptr : &it->second;
}

}  // namespace orv::hosts
