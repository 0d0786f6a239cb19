// The disclosure rules over real hosts.toml files: every rule's outcome and
// reason, the web-address mapping, context blocks' portable default, brand
// mode through the environment, and the local host.
#include "hosts/disclosure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hosts/host_registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::hosts {
namespace {

using K = Disclosure::Kind;

// Drives the disclosure rules with one hosts file and a table of calls. Most stanzas isolate one
// rule: a transport default, one form of `disclose`, or the unsupported status; a few share
// evidence ids to test the mapping of web addresses. The main test picks an entry point, a project
// folder and brand mode for each row and compares both the decision and its reason. The later
// tests call resolve, canonical_host_id, parse_disclose and describe directly. Changing a stanza
// here can therefore alter the expected results of several tests.
constexpr const char* kRegistry = R"(
[hosts.hooky]
transport = "hook"
surface = "h"
[hosts.gw]
transport = "gateway"
surface = "g"
[hosts.silent]
transport = "none"
surface = "n"
[hosts.mcpy]
transport = "mcp"
surface = "m"
[hosts.site]
transport = "extension"
surface = "e"
disclose = "everything"
evidence_ids = ["webcap:example"]
[hosts.hookall]
transport = "hook"
surface = "h"
disclose = "everything"
[hosts.pub]
transport = "hook"
surface = "p"
disclose = "public-me"
[hosts.blank]
transport = "hook"
surface = "b"
disclose = "  "
[hosts.caps]
transport = "hook"
surface = "c"
disclose = "Everything"
[hosts.odd]
transport = "gateway"
surface = "o"
disclose = 'a"b\c'
[hosts.tabbed]
transport = "gateway"
surface = "t"
disclose = " x	y "
[hosts.gone]
transport = "hook"
surface = "x"
status = "unsupported"
disclose = "work"
[hosts.dead]
transport = "hook"
surface = "d"
status = "unsupported"
[hosts.local]
transport = "none"
surface = "l"
[hosts.zz]
transport = "mcp"
surface = "z"
evidence_ids = ["other", "webcap:shop"]
[hosts.aa]
transport = "gateway"
surface = "a"
evidence_ids = ["brainctx:shop"]
[hosts."WWW.Shop"]
transport = "none"
surface = "w"
)";

// The entry point a row goes through. Local takes neither a project nor a host, so its rows leave
// the host empty.
enum class Call { Host, Stack, Local };
// The project folder a row uses: one with the file above, one without a hosts.toml, or one whose
// hosts.toml is expected not to load.
enum class Registry { Good, Missing, Broken };

// One row of the table, filled by position. The two members with defaults come last so that a row
// can stop at the reason; a row that sets the registry must also spell out the brand flag before
// it.
struct Case {
  const char* label;
  Call call;
  std::string host;
  Audience audience;
  // An absent vault, written {} in the rows, and a blank one are separate inputs that must lead to
  // the same decision.
  std::optional<std::string> vault;
  Disclosure want;
  // The complete text. Where it quotes a `disclose` value it shows it as written in the file,
  // blanks included and control characters escaped, while the vault in `want` is trimmed: "
  // x<tab>y " is quoted whole, but the vault is x<tab>y.
  std::string reason;
  bool brand = false;
  Registry registry = Registry::Good;
};

// Short form for the expected values, with an empty name for the kinds that have none.
Disclosure of(K kind, std::string name = {}) { return {.kind = kind, .name = std::move(name)}; }

TEST(HostDisclosure, RulesOverAHostsFile) {
  const Audience self = Audience::self();
  const Audience member = Audience::of_member("h1", "m1");
  const std::vector<Case> cases = {
      // Owner: transport defaults.
      {"hook default",
       Call::Host,
       "hooky",
       self,
       {},
       of(K::Everything),
       "everything default for hooky (hook)"},
      {"gateway default",
       Call::Host,
       "gw",
       self,
       {},
       of(K::Everything),
       "everything default for gw (gateway)"},
      {"none default",
       Call::Host,
       "silent",
       self,
       {},
       of(K::Nothing),
       "nothing default for silent (none)"},
      {"mcp default",
       Call::Host,
       "mcpy",
       self,
       {},
       of(K::Vault, "portable"),
       "portable default for mcpy (mcp)"},
      // Owner: disclose texts.
      {"extension clamp",
       Call::Host,
       "site",
       self,
       {},
       of(K::Vault, "portable"),
       "hosts.toml disclose = \"everything\" for site, clamped: a browser site gets a vault, never "
       "everything"},
      {"hook everything",
       Call::Host,
       "hookall",
       self,
       {},
       of(K::Everything),
       "hosts.toml disclose = \"everything\" for hookall"},
      {"public-me",
       Call::Host,
       "pub",
       self,
       {},
       of(K::Vault, "portable"),
       "hosts.toml disclose = \"public-me\" for pub"},
      {"blank disclose",
       Call::Host,
       "blank",
       self,
       {},
       of(K::Nothing),
       "hosts.toml disclose = \"  \" for blank"},
      {"capital Everything",
       Call::Host,
       "caps",
       self,
       {},
       of(K::Vault, "Everything"),
       "hosts.toml disclose = \"Everything\" for caps"},
      {"escaped disclose",
       Call::Host,
       "odd",
       self,
       {},
       of(K::Vault, "a\"b\\c"),
       "hosts.toml disclose = \"a\\\"b\\\\c\" for odd"},
      {"control char",
       Call::Host,
       "tabbed",
       self,
       {},
       of(K::Vault, "x\ty"),
       "hosts.toml disclose = \" x\\ty \" for tabbed"},
      {"unsupported with disclose",
       Call::Host,
       "gone",
       self,
       {},
       of(K::Vault, "work"),
       "hosts.toml disclose = \"work\" for gone"},
      {"unsupported", Call::Host, "dead", self, {}, of(K::Nothing), "dead is unsupported"},
      // Owner: unlisted hosts fail closed unless a vault is named.
      {"unlisted", Call::Host, "nowhere", self, {}, of(K::Nothing), "nowhere is not in hosts.toml"},
      {"unlisted blank vault", Call::Host, "nowhere", self, " \t ", of(K::Nothing),
       "nowhere is not in hosts.toml"},
      {"unlisted named vault", Call::Host, "nowhere", self, " work ", of(K::Vault, "work"),
       "explicit vault work for nowhere"},
      {"vault beats stanza", Call::Host, "hooky", self, "work", of(K::Vault, "work"),
       "explicit vault work for hooky"},
      {"missing registry",
       Call::Host,
       "hooky",
       self,
       {},
       of(K::Nothing),
       "hooky is not in hosts.toml",
       false,
       Registry::Missing},
      {"broken registry",
       Call::Host,
       "  hooky ",
       self,
       {},
       of(K::Nothing),
       "  hooky  is not in hosts.toml",
       false,
       Registry::Broken},
      {"blanks around an id",
       Call::Host,
       "  hooky ",
       self,
       {},
       of(K::Everything),
       "everything default for hooky (hook)"},
      // Web addresses.
      {"web address",
       Call::Host,
       "https://https://www.Example.COM:8443/a/b",
       self,
       {},
       of(K::Vault, "portable"),
       "hosts.toml disclose = \"everything\" for site, clamped: a browser site gets a vault, never "
       "everything"},
      {"smaller id wins",
       Call::Host,
       "http://shop.test/",
       self,
       {},
       of(K::Everything),
       "everything default for aa (gateway)"},
      {"exact id before folding",
       Call::Host,
       "WWW.Shop",
       self,
       {},
       of(K::Nothing),
       "nothing default for WWW.Shop (none)"},
      // Guests, circles, principals.
      {"guest with vault", Call::Host, "hooky", Audience::guest(), " v ", of(K::Vault, "v"),
       "guest in a room that names vault v"},
      {"guest without vault", Call::Host, "hooky", Audience::guest(), "  ", of(K::Nothing),
       "guest in a room that names no vault"},
      {"circle, unlisted host", Call::Host, "nowhere", Audience::of_circle("c1"), "v",
       of(K::Circle, "c1"),
       "circle turn for c1 on host nowhere: circle chunks only, never the owner's"},
      {"member", Call::Host, "silent", member, "v", of(K::Principal, "principal:member:h1:m1"),
       "brand hub principal principal:member:h1:m1 on host silent: its own rows only"},
      {"member in brand mode",
       Call::Host,
       "nowhere",
       member,
       {},
       of(K::Principal, "principal:member:h1:m1"),
       "brand hub principal principal:member:h1:m1 on host nowhere: its own rows only",
       true},
      {"hub in brand mode",
       Call::Host,
       "hooky",
       Audience::of_hub("h1"),
       {},
       of(K::Principal, "principal:hub:h1:brand"),
       "brand hub principal principal:hub:h1:brand on host hooky: its own rows only",
       true},
      {"owner in brand mode", Call::Host, "hooky", self, "work", of(K::Nothing),
       "brand_mode_requires_member_principal", true},
      {"guest in brand mode", Call::Host, "hooky", Audience::guest(), "work", of(K::Nothing),
       "brand_mode_requires_member_principal", true},
      // The local host reads no file; a stanza named "local" is only for --host.
      {"local",
       Call::Local,
       "",
       self,
       {},
       of(K::Everything),
       "everything default for local (hook)"},
      {"local vault", Call::Local, "", self, " work", of(K::Vault, "work"),
       "explicit vault work for local"},
      {"local in brand mode", Call::Local, "", self, "work", of(K::Nothing),
       "brand_mode_requires_member_principal", true},
      {"local stanza via host",
       Call::Host,
       "local",
       self,
       {},
       of(K::Nothing),
       "nothing default for local (none)"},
      // Context blocks.
      {"stack without disclose",
       Call::Stack,
       "hooky",
       self,
       {},
       of(K::Vault, "portable"),
       "\"hooky\" declares no disclose tier in hosts.toml: the extension's portable vault, as "
       "before"},
      {"stack unlisted",
       Call::Stack,
       "a\"b",
       self,
       {},
       of(K::Vault, "portable"),
       "\"a\\\"b\" declares no disclose tier in hosts.toml: the extension's portable vault, as "
       "before"},
      {"stack no registry",
       Call::Stack,
       " hooky",
       self,
       {},
       of(K::Vault, "portable"),
       "\" hooky\" declares no disclose tier in hosts.toml: the extension's portable vault, as "
       "before",
       false,
       Registry::Broken},
      {"stack with disclose",
       Call::Stack,
       "pub",
       self,
       {},
       of(K::Vault, "portable"),
       "hosts.toml disclose = \"public-me\" for pub"},
      {"stack by address",
       Call::Stack,
       "www.example.org",
       self,
       {},
       of(K::Vault, "portable"),
       "hosts.toml disclose = \"everything\" for site, clamped: a browser site gets a vault, never "
       "everything"},
      {"stack disclose everything", Call::Stack, "hookall", self, "  ", of(K::Everything),
       "hosts.toml disclose = \"everything\" for hookall"},
      {"stack vault", Call::Stack, "hooky", self, " work ", of(K::Vault, "work"),
       "explicit vault work for hooky"},
      {"stack vault, unlisted", Call::Stack, "nowhere", self, "work", of(K::Vault, "work"),
       "explicit vault work for nowhere"},
      {"stack guest",
       Call::Stack,
       "hooky",
       Audience::guest(),
       {},
       of(K::Nothing),
       "guest in a room that names no vault"},
      {"stack brand",
       Call::Stack,
       "hooky",
       self,
       {},
       of(K::Nothing),
       "brand_mode_requires_member_principal",
       true},
      {"stack member",
       Call::Stack,
       "hooky",
       member,
       {},
       of(K::Principal, "principal:member:h1:m1"),
       "brand hub principal principal:member:h1:m1 on host hooky: its own rows only"},
  };

  // Nothing is written to `missing`, so it stands for a project without the file.
  orv::testing::TempDir good, missing, broken;
  good.write("hosts.toml", kRegistry);
  // The capital in "Hook" is what should make the load fail. The stanza has the id hooky, so a row
  // that found it would show that a bad file had been partly used.
  broken.write("hosts.toml", "[hosts.hooky]\ntransport = \"Hook\"\nsurface = \"h\"\n");
  for (const Case& c : cases) {
    // Set up anew for each row, with a null pointer for rows outside brand mode, so that neither
    // an earlier row nor the caller's environment decides the result. The blanks around the value
    // check that brand mode is recognised with them.
    orv::testing::ScopedEnv brand("ORV_STACK", c.brand ? " brand " : nullptr);
    const std::filesystem::path& project = c.registry == Registry::Good      ? good.path()
                                           : c.registry == Registry::Missing ? missing.path()
                                                                             : broken.path();
    // Converted by hand because the row owns a string and the functions take a view; the row
    // outlives the call.
    std::optional<std::string_view> vault;
    if (c.vault) vault = *c.vault;
    DisclosureDecision got;
    switch (c.call) {
      case Call::Host:
        got = disclosure_for_host(project, c.host, c.audience, vault);
        break;
      case Call::Stack:
        got = disclosure_for_stack(project, c.host, c.audience, vault);
        break;
      case Call::Local:
        got = local_disclosure(c.audience, vault);
        break;
    }
    // Compares kind and name. The described text alone would not do, as a vault named "nothing"
    // reads the same as the kind Nothing.
    EXPECT_EQ(got.disclosure, c.want) << c.label << ": got " << got.disclosure.describe();
    // The reason is checked as well because different rules can give the same disclosure: an
    // unlisted host, an unsupported one and a guest without a vault all get nothing.
    EXPECT_EQ(got.reason, c.reason) << c.label;
  }
}

// Calls resolve with a null stanza, as happens for a host the registry does not name, and without
// touching any file.
TEST(HostDisclosure, ResolveWithoutAStanza) {
  // Clears the variable first, since in brand mode the owner would be refused before the missing
  // stanza is noticed.
  orv::testing::ScopedEnv brand("ORV_STACK", nullptr);
  const auto got = resolve("x", nullptr, Audience::self(), std::nullopt);
  EXPECT_EQ(got.disclosure, of(K::Nothing));
  EXPECT_EQ(got.reason, "x is not in hosts.toml");
  // Brand mode is read at every call.
  orv::testing::ScopedEnv on("ORV_STACK", "brand");
  // A vault is named this time. Outside brand mode it would be granted even without a stanza, so
  // this reason shows that brand mode is decided first.
  EXPECT_EQ(resolve("x", nullptr, Audience::self(), "v").reason,
            "brand_mode_requires_member_principal");
}

TEST(HostDisclosure, CanonicalHostId) {
  orv::testing::TempDir dir;
  auto reg = HostRegistry::load(dir.write("hosts.toml", kRegistry));
  // Stops the test here on failure, because the loop below dereferences the registry.
  ASSERT_TRUE(reg.has_value()) << reg.error().chain();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hooky", "hooky"},
      {" \u00a0hooky\t", "hooky"},
      {"WWW.Shop", "WWW.Shop"},
      {"www.shop", "aa"},
      {"https://Shop:80", "aa"},
      {"https://http://example.co.uk/x", "site"},
      {"http://https://example.com",
       "http://https://example.com"},  // "https://" goes only before "http://"
      {"www.www.example", "site"},
      {"www.WWW.example", "www.WWW.example"},  // "www." is dropped as spelled, before folding
      {"EXAMPLE", "site"},
      {"https://", "https://"},
      {"/path", "/path"},
      {".example", ".example"},
      {"unknown.site", "unknown.site"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(canonical_host_id(*reg, raw), want) << raw;
}

TEST(HostDisclosure, ParseAndDescribe) {
  // Only three kinds can come from a `disclose` text. "circle:c" is read as a vault with that
  // name, so a stanza cannot grant a circle or a principal.
  const std::vector<std::pair<std::string, Disclosure>> parsed = {
      {"", of(K::Nothing)},
      {" nothing\n", of(K::Nothing)},
      {"public-me", of(K::Vault, "portable")},
      {" everything ", of(K::Everything)},
      {"Nothing", of(K::Vault, "Nothing")},
      {" my vault ", of(K::Vault, "my vault")},
      {"circle:c", of(K::Vault, "circle:c")},
  };
  for (const auto& [text, want] : parsed) EXPECT_EQ(parse_disclose(text), want) << text;

  // A principal loses one leading "principal:" and no more. An id without that prefix is given
  // back whole, and one made of the prefix alone becomes empty. A circle gains its prefix instead,
  // so "c1" reads "circle:c1".
  const std::vector<std::pair<Disclosure, std::string>> described = {
      {of(K::Everything), "everything"},
      {of(K::Vault, "work"), "work"},
      {of(K::Nothing), "nothing"},
      {of(K::Circle, "c1"), "circle:c1"},
      {of(K::Principal, "principal:member:h:m"), "member:h:m"},
      {of(K::Principal, "principal:hub:h:brand"), "hub:h:brand"},
      {of(K::Principal, "principal:"), ""},
      {of(K::Principal, "member:h:m"), "member:h:m"},
      {of(K::Principal, "principal:principal:x"), "principal:x"},
  };
  for (const auto& [d, want] : described) EXPECT_EQ(d.describe(), want) << d.name;
}

}  // namespace
}  // namespace orv::hosts
