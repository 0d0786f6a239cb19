// The disclosure rules: what each host may be shown, decided from its
// stanza, the audience, a named vault and brand mode.
#include "hosts/disclosure.h"

#include "brand/brand_stack.h"
#include "hosts/host_registry.h"
#include "util/text.h"

namespace orv::hosts {
namespace {

// Decides what a host may be shown by passing through layers of rules. The entry points that take
// a project load hosts.toml, map the caller's text to an id and a stanza, and hand both to
// resolve. That settles brand principals first, then brand mode, then the audience, and leaves the
// owner to resolve_self. Every decision carries a reason naming the rule that fired. Context
// blocks take the same path except where the owner's host declares no tier.
constexpr std::string_view kPortable = "portable";
constexpr std::string_view kPrincipalPrefix = "principal:";

Disclosure of_kind(Disclosure::Kind kind, std::string_view name = {}) {
  return Disclosure{.kind = kind, .name = std::string(name)};
}

// A named vault once trimmed; blanks count as none.
std::optional<std::string_view> trimmed_vault(std::optional<std::string_view> vault) {
  if (!vault) return std::nullopt;
  const std::string_view v = util::trim(*vault);
  if (v.empty()) return std::nullopt;
  return v;
}

// Changes `text` just when the prefix matches, so it can serve as a loop condition that strips
// repeated prefixes.
bool starts_with_then_drop(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The first label of a web address's host name, lower-cased ASCII: scheme,
// port, path and a leading "www." dropped.
std::string site_label(std::string_view text) {
  while (starts_with_then_drop(text, "https://")) {
  }
  while (starts_with_then_drop(text, "http://")) {
  }
  text = text.substr(0, text.find_first_of(":/"));
  while (starts_with_then_drop(text, "www.")) {
  }
  return util::ascii_lower(text.substr(0, text.find('.')));
}

// This computer's own terminal, never read from hosts.toml.
const Host& local_stanza() {
  // Built once, on first use, and kept until the program ends, so a pointer to it stays valid.
  static const Host host = [] {
    Host h;
    h.transport = Transport::Hook;
    h.surface = "local";
    h.status = Status::Stable;
    return h;
  }();
  return host;
}

std::optional<HostRegistry> load_quietly(const std::filesystem::path& project) {
  auto registry = HostRegistry::load(project / "hosts.toml");
  // Drops the error, so a registry that fails to load for whatever reason is handled as no
  // registry.
  if (!registry) return std::nullopt;
  return *std::move(registry);
}

// The id to resolve and its stanza: without a registry the raw id as given
// and no stanza.
struct Lookup {
  std::string id;
  // Not owned. Callers keep the registry in a local variable until resolve has returned.
  const Host* stanza = nullptr;
};

Lookup look_up(const std::optional<HostRegistry>& registry, std::string_view raw) {
  if (!registry) return {.id = std::string(raw)};
  Lookup found{.id = canonical_host_id(*registry, raw)};
  found.stanza = registry->find(found.id);
  return found;
}

// The order of the checks is the rule: a named vault, a missing stanza, the declared text, the
// unsupported status, then the transport's default. So a vault works even for an unlisted host,
// and an unsupported host with a `disclose` text still gets what that text says. `vault` must
// already be trimmed and not blank.
DisclosureDecision resolve_self(std::string_view id, const Host* stanza,
                                std::optional<std::string_view> vault) {
  using K = Disclosure::Kind;
  const std::string at = std::string(id);
  if (vault)
    return {of_kind(K::Vault, *vault), "explicit vault " + std::string(*vault) + " for " + at};
  if (!stanza) return {of_kind(K::Nothing), at + " is not in hosts.toml"};
  if (stanza->disclose) {
    Disclosure parsed = parse_disclose(*stanza->disclose);
    // Only "everything" is narrowed for an extension; a named vault or "nothing" passes through as
    // declared.
    if (parsed.kind == K::Everything && stanza->transport == Transport::Extension) {
      return {of_kind(K::Vault, kPortable),
              "hosts.toml disclose = " + util::quoted("everything") + " for " + at +
                  ", clamped: a browser site gets a vault, never everything"};
    }
    return {std::move(parsed),
            "hosts.toml disclose = " + util::quoted(*stanza->disclose) + " for " + at};
  }
  if (stanza->status == Status::Unsupported) return {of_kind(K::Nothing), at + " is unsupported"};
  // Starts as Nothing, so a transport value outside the cases below would disclose nothing.
  Disclosure by_transport;
  switch (stanza->transport) {
    case Transport::Hook:
    case Transport::Gateway:
      by_transport = of_kind(K::Everything);
      break;
    case Transport::Mcp:
    case Transport::Extension:
      by_transport = of_kind(K::Vault, kPortable);
      break;
    case Transport::None:
      by_transport = of_kind(K::Nothing);
      break;
  }
  // Must be built before the return statement moves `by_transport` away.
  std::string reason = by_transport.describe() + " default for " + at + " (" +
                       std::string(name_of(stanza->transport)) + ")";
  return {std::move(by_transport), std::move(reason)};
}

}  // namespace

std::string Disclosure::describe() const {
  switch (kind) {
    case Kind::Everything:
      return "everything";
    case Kind::Vault:
      return name;
    case Kind::Nothing:
      return "nothing";
    case Kind::Circle:
      return "circle:" + name;
    case Kind::Principal: {
      std::string_view id = name;
      // Drops one prefix at most: "principal:principal:x" becomes "principal:x".
      starts_with_then_drop(id, kPrincipalPrefix);
      return std::string(id);
    }
  }
  return "nothing";
}

std::string canonical_host_id(const HostRegistry& registry, std::string_view raw) {
  const std::string_view trimmed = util::trim(raw);
  if (registry.find(trimmed)) return std::string(trimmed);
  const std::string label = site_label(trimmed);
  if (label.empty()) return std::string(trimmed);
  const std::string webcap = "webcap:" + label;
  const std::string brainctx = "brainctx:" + label;
  // When several stanzas hold the label, the first in the registry's order is taken.
  for (const auto& [id, host] : registry.hosts) {
    for (const std::string& evidence : host.evidence_ids) {
      if (evidence == webcap || evidence == brainctx) return id;
    }
  }
  return std::string(trimmed);
}

Disclosure parse_disclose(std::string_view text) {
  using K = Disclosure::Kind;
  const std::string_view word = util::trim(text);
  if (word.empty() || word == "nothing") return of_kind(K::Nothing);
  if (word == "public-me") return of_kind(K::Vault, kPortable);
  if (word == "everything") return of_kind(K::Everything);
  // Words are matched with their case, and any other text names a vault: "Everything" is a vault
  // of that name, not full disclosure.
  return of_kind(K::Vault, word);
}

DisclosureDecision resolve(std::string_view id, const Host* stanza, const Audience& audience,
                           std::optional<std::string_view> vault) {
  using K = Disclosure::Kind;
  const std::string at = std::string(id);
  // Must come before the brand mode check, which refuses every other audience. A named vault has
  // no effect on these principals.
  if (audience.kind == Audience::Kind::Member || audience.kind == Audience::Kind::Hub) {
    const std::string principal = audience.kind == Audience::Kind::Member
                                      ? "principal:member:" + audience.hub + ":" + audience.member
                                      : "principal:hub:" + audience.hub + ":brand";
    return {of_kind(K::Principal, principal),
            "brand hub principal " + principal + " on host " + at + ": its own rows only"};
  }
  // Comes before the vault is looked at, so naming one does not get round brand mode.
  if (brand::is_brand_stack()) return {of_kind(K::Nothing), "brand_mode_requires_member_principal"};
  const auto named = trimmed_vault(vault);
  if (audience.kind == Audience::Kind::Self) return resolve_self(id, stanza, named);
  if (audience.kind == Audience::Kind::Guest) {
    if (named)
      return {of_kind(K::Vault, *named), "guest in a room that names vault " + std::string(*named)};
    return {of_kind(K::Nothing), "guest in a room that names no vault"};
  }
  return {of_kind(K::Circle, audience.circle), "circle turn for " + audience.circle + " on host " +
                                                   at + ": circle chunks only, never the owner's"};
}

DisclosureDecision disclosure_for_host(const std::filesystem::path& project, std::string_view host,
                                       const Audience& audience,
                                       std::optional<std::string_view> vault) {
  const std::optional<HostRegistry> registry = load_quietly(project);
  const Lookup found = look_up(registry, host);
  return resolve(found.id, found.stanza, audience, vault);
}

DisclosureDecision local_disclosure(const Audience& audience,
                                    std::optional<std::string_view> vault) {
  return resolve("local", &local_stanza(), audience, vault);
}

DisclosureDecision disclosure_for_stack(const std::filesystem::path& project, std::string_view host,
                                        const Audience& audience,
                                        std::optional<std::string_view> vault) {
  const auto named = trimmed_vault(vault);
  // Whatever does not depend on a declared tier follows the ordinary rules. Past this point the
  // audience is the owner, with no vault and no brand mode.
  if (named || audience.kind != Audience::Kind::Self || brand::is_brand_stack()) {
    return disclosure_for_host(project, host, audience, named);
  }
  const std::optional<HostRegistry> registry = load_quietly(project);
  const Lookup found = look_up(registry, host);
  // Transport defaults are not used here: a hook host without `disclose` gets everything from
  // resolve but the portable vault from this function.
  if (found.stanza && found.stanza->disclose)
    return resolve(found.id, found.stanza, Audience::self(), std::nullopt);
  return {
      of_kind(Disclosure::Kind::Vault, kPortable),
      util::quoted(host) +
          " declares no disclose tier in hosts.toml: the extension's portable vault, as before"};
}

}  // namespace orv::hosts
