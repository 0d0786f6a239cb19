// Parsing, masking and credential routines shared across commands.
#include "cli/shared_routines.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "principal/principal.h"
#include "util/dotenv.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli {
namespace {

bool is_set_non_empty(const char* name) {
  auto v = env::get(name);
  return v && !v->empty();
}

constexpr std::array<const char*, 4> kCredentialKeys = {"ORV_TOKEN", "ORV_USER_ID",
                                                        "ANTHROPIC_API_KEY", "OPENAI_API_KEY"};

}  // namespace

void force_load_credentials(const std::filesystem::path& env_file) {
  const bool debug = env::is_set("DEBUG");
  if (debug) {
    fmt::print(stderr, "[force_load_credentials] Reading from: {}\n", util::path_text(env_file));
  }
  // Read like every .env of start-up: a FIFO or a huge file must not stall it.
  auto text = dotenv::read_text(env_file);
  if (text && !util::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) {
    if (debug)
      fmt::print(stderr, "[force_load_credentials] .env NOT FOUND: {}\n", text.error().message());
    return;
  }
  if (debug) fmt::print(stderr, "[force_load_credentials] .env found ({} bytes)\n", text->size());

  std::size_t loaded = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (line.empty() || line.starts_with('#')) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = util::trim(line.substr(0, eq));
    std::string_view value = util::trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) continue;
    for (const char* wanted : kCredentialKeys) {
      if (key != wanted) continue;
      env::set(wanted, value);
      ++loaded;
      if (debug) fmt::print(stderr, "[force_load_credentials] SET {}\n", wanted);
    }
  }
  if (debug) {
    fmt::print(stderr,
               "[force_load_credentials] Done. Loaded {} keys. token_set={} user_set={} "
               "anthropic_set={} openai_set={}\n",
               loaded, is_set_non_empty("ORV_TOKEN"), is_set_non_empty("ORV_USER_ID"),
               is_set_non_empty("ANTHROPIC_API_KEY"), is_set_non_empty("OPENAI_API_KEY"));
  }
}

Result<PrincipalSelection> parse_principal_arg(std::optional<std::string_view> value) {
  const std::string_view v = value ? util::trim(*value) : std::string_view{};
  if (v.empty() || v == "owner" || v == "self" || v.starts_with("principal:self:")) {
    return PrincipalSelection{PrincipalSelection::Owner{}};
  }
  if (v == "guest") return PrincipalSelection{PrincipalSelection::Guest{}};

  constexpr std::string_view kMember = "principal:member:";
  constexpr std::string_view kHub = "principal:hub:";
  constexpr std::string_view kCircle = "principal:circle:";
  if (v.starts_with(kMember)) {
    const std::string_view rest = v.substr(kMember.size());
    const auto colon = rest.find(':');
    if (principal::is_valid_member_or_hub_id(v) && colon != std::string_view::npos) {
      return PrincipalSelection{PrincipalSelection::Member{std::string(rest.substr(0, colon)),
                                                           std::string(rest.substr(colon + 1))}};
    }
    return fail(fmt::format(
        "--principal {} is not principal:member:<hub [a-z0-9-]{{2,20}}>:<m_ + 24 lowercase hex>",
        util::quoted(v)));
  }
  if (v.starts_with(kHub)) {
    constexpr std::string_view kBrand = ":brand";
    if (principal::is_valid_member_or_hub_id(v) && v.size() >= 20 && v.ends_with(kBrand)) {
      return PrincipalSelection{PrincipalSelection::HubBrand{
          std::string(v.substr(kHub.size(), v.size() - kHub.size() - kBrand.size()))}};
    }
    return fail(fmt::format("--principal {} is not principal:hub:<hub [a-z0-9-]{{2,20}}>:brand",
                            util::quoted(v)));
  }
  if (v.starts_with(kCircle) && principal::is_valid_principal_id(v)) {
    return PrincipalSelection{PrincipalSelection::Circle{std::string(v.substr(kCircle.size()))}};
  }
  return fail(
      fmt::format("--principal {} is not one of: self, guest, principal:circle:<id>, "
                  "principal:member:<hub>:<m_\u2026>, principal:hub:<hub>:brand",
                  util::quoted(v)));
}

Result<memory::import::principal::WritablePrincipal> parse_member_principal(std::string_view text) {
  using memory::import::principal::WritablePrincipal;
  auto selection = parse_principal_arg(text);
  if (!selection) return fail(selection.error());
  if (const auto* m = std::get_if<PrincipalSelection::Member>(&selection->value)) {
    return WritablePrincipal::member_of(m->hub, m->member);
  }
  if (const auto* b = std::get_if<PrincipalSelection::HubBrand>(&selection->value)) {
    return WritablePrincipal::brand_of(b->hub);
  }
  return fail(
      fmt::format("principal {} is refused here: only principal:member:<hub>:<m_\u2026> and "
                  "principal:hub:<hub>:brand "
                  "may be written",
                  util::quoted(text)));
}

hosts::Audience audience_of(const PrincipalSelection& selection) {
  using P = PrincipalSelection;
  struct Visit {
    hosts::Audience operator()(const P::Owner&) const { return hosts::Audience::self(); }
    hosts::Audience operator()(const P::Guest&) const { return hosts::Audience::guest(); }
    hosts::Audience operator()(const P::Circle& c) const { return hosts::Audience::of_circle(c.id); }
    hosts::Audience operator()(const P::Member& m) const { return hosts::Audience::of_member(m.hub, m.member); }
    hosts::Audience operator()(const P::HubBrand& h) const { return hosts::Audience::of_hub(h.hub); }
  };
  return std::visit(Visit{}, selection.value);
}

}  // namespace orv::cli
