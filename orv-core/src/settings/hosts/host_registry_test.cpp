// Tests of reading hosts.toml: defaults, enum spellings, host order, the
// array form, the refusal texts, and loading a real file.
#include "hosts/host_registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/toml_record.h"
#include "support/temp_dir.h"

namespace orv::hosts {
namespace {

// Checks how TOML text becomes a HostRegistry, first from strings in memory and then from a real
// file. The HostRegistryRead tests go through parse_registry_text when position matters or success
// is expected, and through error_of when the bare refusal text is compared. The HostRegistryLoad
// fixture writes hosts.toml into its own folder and calls HostRegistry::load, so those tests also
// see the context message and the causes under it. This helper builds the expected Host with just
// the two required fields set, leaving the rest at their defaults for whole-value comparisons.
Host host_of(Transport transport, std::string surface) {
  Host host;
  host.transport = transport;
  host.surface = std::move(surface);
  return host;
}

// Calls the record reader directly, so the message lacks the line and column header that
// parse_registry_text adds. If the text is accepted by mistake, the placeholder is returned
// instead of touching an absent error, and the caller's comparison fails as well.
std::string error_of(std::string_view text) {
  auto r = config::toml_record::from_text<HostRegistry>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string("<no error>") : r.error().message;
}

TEST(HostRegistryRead, DefaultsAndOrder) {
  // The stanzas stand out of byte order on purpose, and unknown keys appear both at the top level
  // and inside a stanza, holding nested values the reader has to skip.
  auto reg = parse_registry_text(R"(
top_note = { free = [1, "x"] }
[hosts.zed]
transport = "mcp"
surface = "zed"
[hosts.aider]
transport = "hook"
surface = "aider-cli"
status = "stable"
verbs = ["recall", "capture"]
hook_subcommand = "aider"
pipeline = "p"
config_target = "~/.aider.conf"
notes = "n"
reason = "r"
evidence_ids = ["aider:", "webcap:x"]
disclose = ""
Status = "unsupported"
extra = { deep = [[1]] }
[hosts.cursor]
transport = { extension = {} }
surface = "Cursor "
status = { unsupported = [] }
[hosts.Zed]
transport = "none"
surface = "z"
)");
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  EXPECT_EQ(reg->schema_version, 1u);
  std::vector<std::string> order;
  for (const auto& [id, host] : reg->hosts) order.push_back(id);
  // Byte order puts capitals first: `Z` is 0x5A and `a` is 0x61, so "Zed" leads although it comes
  // last in the text.
  EXPECT_EQ(order, (std::vector<std::string>{"Zed", "aider", "cursor", "zed"}));

  const Host& zed = reg->hosts.at("zed");
  // Comparing the whole struct also proves that the optional texts are absent and the lists empty,
  // which field-by-field checks could miss when a field is added.
  EXPECT_EQ(zed, host_of(Transport::Mcp, "zed"));
  EXPECT_EQ(zed.status, Status::Planned);

  const Host& aider = reg->hosts.at("aider");
  EXPECT_EQ(aider.transport, Transport::Hook);
  EXPECT_EQ(aider.status, Status::Stable);  // `Status` is another key
  EXPECT_EQ(aider.verbs, (std::vector<std::string>{"recall", "capture"}));
  EXPECT_EQ(aider.hook_subcommand, "aider");
  EXPECT_EQ(aider.pipeline, "p");
  EXPECT_EQ(aider.config_target, "~/.aider.conf");
  EXPECT_EQ(aider.notes, "n");
  EXPECT_EQ(aider.reason, "r");
  EXPECT_EQ(aider.evidence_ids, (std::vector<std::string>{"aider:", "webcap:x"}));
  EXPECT_EQ(aider.disclose, "");  // empty, not none

  // An enum may also be written as a table with one key, the key being the spelling. The stanza
  // above uses an empty table as the payload for transport and an empty array for status.
  EXPECT_EQ(reg->hosts.at("cursor").transport, Transport::Extension);
  EXPECT_EQ(reg->hosts.at("cursor").status, Status::Unsupported);
  // The trailing space survives, so texts are not trimmed on reading.
  EXPECT_EQ(reg->hosts.at("cursor").surface, "Cursor ");
  EXPECT_EQ(reg->hosts.at("Zed").transport, Transport::None);

  // The hosts key is required, but an empty table satisfies it; leaving the key out is the failure
  // shown in RefusalTexts.
  auto empty = parse_registry_text("[hosts]\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->schema_version, 1u);
  EXPECT_TRUE(empty->hosts.empty());
  // 4294967295 is 2^32 - 1, the largest value the field holds. RefusalTexts tries the next integer
  // up and expects an error.
  auto versioned = parse_registry_text("schema_version = 4294967295\nhosts = {}\n");
  ASSERT_TRUE(versioned.has_value());
  EXPECT_EQ(versioned->schema_version, 4294967295u);
}

TEST(HostRegistryRead, ArrayFormAndDateTimeStanza) {
  // In the array form values are matched by position, in the order Host::fields lists them, so
  // reordering those calls changes what such a file means. Stanza `a` stops after the two required
  // fields and takes defaults for the rest. Stanza `b` fills all 11 fields, and its twelfth
  // element, "beyond", is ignored.
  auto reg = config::toml_record::from_text<HostRegistry>(
      "hosts = { a = [\"gateway\", \"wa\"], b = [\"hook\", \"s\", \"stable\", [\"v\"], \"h\", "
      "\"p\", "
      "\"c\", \"n\", \"r\", [\"e\"], \"d\", \"beyond\"] }\n");
  ASSERT_TRUE(reg.has_value()) << reg.error().message;
  EXPECT_EQ(reg->hosts.at("a"), host_of(Transport::Gateway, "wa"));
  EXPECT_EQ(reg->hosts.at("b").disclose, "d");
  EXPECT_EQ(reg->hosts.at("b").evidence_ids, std::vector<std::string>{"e"});
  // A date is read as a record that lacks the wanted keys, so the complaint is about the missing
  // transport and not about a wrong type.
  EXPECT_EQ(error_of("hosts = { a = 1979-05-27 }\n"), "missing field `transport`");
}

TEST(HostRegistryRead, RefusalTexts) {
  // The texts are compared in full, so a change of wording in the reader shows up here. The last
  // row differs from the other missing-field rows: an array has no key to name, so a lone "mcp"
  // fills transport and the error gives the length reached, 1, against the 11 fields of Host.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"schema_version = 2\n", "missing field `hosts`"},
      {"", "missing field `hosts`"},
      {"schema_version = -1\nhosts = {}\n", "invalid value: integer `-1`, expected u32"},
      {"schema_version = 4294967296\nhosts = {}\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"schema_version = \"1\"\nhosts = {}\n", "invalid type: string \"1\", expected u32"},
      {"hosts = []\n", "invalid type: sequence, expected a map"},
      {"hosts = { a = \"mcp\" }\n", "invalid type: string \"mcp\", expected struct Host"},
      {"[hosts.a]\nnotes = \"x\"\n", "missing field `transport`"},
      {"[hosts.a]\ntransport = \"mcp\"\n", "missing field `surface`"},
      {"[hosts.a]\ntransport = \"MCP\"\nsurface = \"s\"\n",
       "unknown variant `MCP`, expected one of `hook`, `gateway`, `mcp`, `extension`, `none`"},
      {"[hosts.a]\ntransport = \"mcp\"\nsurface = \"s\"\nstatus = \"Stable\"\n",
       "unknown variant `Stable`, expected one of `planned`, `stable`, `unsupported`"},
      {"[hosts.a]\ntransport = { bogus = {} }\nsurface = \"s\"\n",
       "unknown variant `bogus`, expected one of `hook`, `gateway`, `mcp`, `extension`, `none`"},
      {"[hosts.a]\ntransport = \"mcp\"\nsurface = 3\n",
       "invalid type: integer `3`, expected a string"},
      {"[hosts.a]\ntransport = \"mcp\"\nsurface = \"s\"\nverbs = \"recall\"\n",
       "invalid type: string \"recall\", expected a sequence"},
      {"[hosts.a]\ntransport = \"mcp\"\nsurface = \"s\"\nevidence_ids = [1]\n",
       "invalid type: integer `1`, expected a string"},
      {"[hosts.a]\ntransport = \"mcp\"\nsurface = \"s\"\ndisclose = false\n",
       "invalid type: boolean `false`, expected a string"},
      {"hosts = { a = [\"mcp\"] }\n", "invalid length 1, expected struct Host with 11 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;

  // Malformed enum forms fail too (their wording is the reader's own).
  for (const char* text :
       {"[hosts.a]\ntransport = 1\nsurface = \"s\"\n",
        "[hosts.a]\ntransport = { mcp = 1 }\nsurface = \"s\"\n",
        "[hosts.a]\ntransport = { mcp = {}, hook = {} }\nsurface = \"s\"\n",
        "[hosts.a]\ntransport = \"mcp\"\ntransport = \"hook\"\nsurface = \"s\"\n"}) {
    // The four forms are a plain integer, a spelling with a non-empty payload, a table with two
    // spellings, and a repeated key.
    EXPECT_FALSE(parse_registry_text(text).has_value()) << text;
  }
}

TEST(HostRegistryRead, ParseErrorNamesTheLine) {
  auto reg = parse_registry_text("[hosts.a]\ntransport = \"MCP\"\nsurface = \"s\"\n");
  ASSERT_FALSE(reg.has_value());
  EXPECT_TRUE(reg.error().message().starts_with("TOML parse error at line 2, column 13\n"))
      << reg.error().message();
  // The leading newline in the expected tail shows that the bare reason stands on a line of its
  // own at the very end.
  EXPECT_TRUE(reg.error().message().ends_with(
      "\nunknown variant `MCP`, expected one of `hook`, `gateway`, `mcp`, `extension`, `none`"));
}

// Each spelling reads as its own value, in declaration order, and writes back
// the same; a near miss is refused with the full list.
TEST(HostRegistryRead, EveryStatusAndTransportSpelling) {
  const std::vector<std::pair<std::string, Status>> statuses = {
      {"planned", Status::Planned}, {"stable", Status::Stable}, {"unsupported", Status::Unsupported}};
  for (const auto& [word, want] : statuses) {
    auto reg = parse_registry_text("[hosts.a]\ntransport = \"mcp\"\nsurface = \"s\"\nstatus = \"" + word + "\"\n");
    ASSERT_TRUE(reg.has_value()) << word;
    EXPECT_EQ(reg->hosts.at("a").status, want) << word;
    // name_of indexes the spelling array by enumerator value, so this fails if the enum and its
    // array fall out of step.
    EXPECT_EQ(name_of(want), word);
  }
  const std::vector<std::pair<std::string, Transport>> transports = {{"hook", Transport::Hook},
                                                                      {"gateway", Transport::Gateway},
                                                                      {"mcp", Transport::Mcp},
                                                                      {"extension", Transport::Extension},
                                                                      {"none", Transport::None}};
  for (const auto& [word, want] : transports) {
    auto reg = parse_registry_text("[hosts.a]\ntransport = \"" + word + "\"\nsurface = \"s\"\n");
    ASSERT_TRUE(reg.has_value()) << word;
    EXPECT_EQ(reg->hosts.at("a").transport, want) << word;
    EXPECT_EQ(name_of(want), word);
  }
  // These cover an empty text, a mere prefix, a trailing space and an unrelated word: matching
  // neither trims nor completes.
  for (const char* word : {"", "plan", "stable ", "deprecated"}) {
    EXPECT_EQ(error_of(std::string("[hosts.a]\ntransport = \"mcp\"\nsurface = \"s\"\nstatus = \"") + word + "\"\n"),
              std::string("unknown variant `") + word + "`, expected one of `planned`, `stable`, `unsupported`");
  }
  // "Hook" differs from a valid spelling only in case, which is enough to be refused.
  for (const char* word : {"", "http", "stdio", "Hook"}) {
    EXPECT_EQ(error_of(std::string("[hosts.a]\ntransport = \"") + word + "\"\nsurface = \"s\"\n"),
              std::string("unknown variant `") + word +
                  "`, expected one of `hook`, `gateway`, `mcp`, `extension`, `none`");
  }
}

TEST(HostRegistryRead, EnumNames) {
  EXPECT_EQ(name_of(Transport::Extension), "extension");
  EXPECT_EQ(name_of(Status::Unsupported), "unsupported");
}

// Loading from a file: the two context messages over the reader's error,
// the status counts, exact-id lookup, and no caching between loads.
class HostRegistryLoad : public ::testing::Test {
protected:
  std::filesystem::path write(std::string_view text) {
    return dir_.write("hosts.toml", text);
  }
  std::filesystem::path path() const { return dir_.path() / "hosts.toml"; }
  // GoogleTest builds a new fixture object for each test, so one test's hosts.toml is held by a
  // different TempDir object than the next one's.
  orv::testing::TempDir dir_;
};

TEST_F(HostRegistryLoad, ReadsTheFileCountsStatusesAndFindsExactIds) {
  // Two ids differ only in case and must stay separate stanzas. The lower-case one has no status,
  // so it should be counted under the default.
  write(R"(schema_version = 7
[hosts.Cursor]
transport = "hook"
surface = "C"
status = "stable"
[hosts.cursor]
transport = "mcp"
surface = "c"
[hosts.web]
transport = "extension"
surface = "w"
status = "unsupported"
[hosts.gw]
transport = "gateway"
surface = "g"
status = "stable"
)");
  auto reg = HostRegistry::load(path());
  ASSERT_TRUE(reg.has_value()) << reg.error().chain();
  EXPECT_EQ(reg->schema_version, 7u);
  // Cursor and gw are stable and web is unsupported; cursor is the planned one, through its
  // default.
  EXPECT_EQ(reg->status_counts(),
            (StatusCounts{.stable = 2, .planned = 1, .unsupported = 1}));
  std::vector<std::string> order;
  for (const auto &[id, host] : reg->hosts)
    order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"Cursor", "cursor", "gw", "web"}));
  // The assertion stops the test here on null, before the next line dereferences the result.
  ASSERT_NE(reg->find("Cursor"), nullptr);
  EXPECT_EQ(reg->find("Cursor")->transport, Transport::Hook);
  EXPECT_EQ(reg->find("cursor")->transport, Transport::Mcp);
  EXPECT_EQ(reg->find("CURSOR"), nullptr);
  // A leading space is part of the id, so the lookup does not trim either.
  EXPECT_EQ(reg->find(" cursor"), nullptr);

  // The same path now holds a registry without stanzas, so a result kept from the first load would
  // show up as leftover hosts.
  write("schema_version = 1\n[hosts]\n");
  auto empty = HostRegistry::load(path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->hosts.empty());
  EXPECT_EQ(empty->status_counts(), (StatusCounts{0, 0, 0}));

  // Nothing is kept from one load to the next.
  std::filesystem::remove(path());
  auto gone = HostRegistry::load(path());
  ASSERT_FALSE(gone.has_value());
  // message() gives the outermost context alone; the system's reason sits beneath it among the
  // causes.
  EXPECT_EQ(gone.error().message(), "read hosts.toml at " + path().string());
}

TEST_F(HostRegistryLoad, FailuresNameTheStepAndThePathOverTheCause) {
  const std::string at = path().string();
  struct Case {
    const char *label;
    std::string text; // empty: no file written
    std::string message;
    std::string cause_tail; // what the first cause ends with
  };
  // An empty cause_tail matches whatever the cause says, since every string ends with the empty
  // one; those rows prove only that a cause exists. The byte 0xFF never occurs in UTF-8, and load
  // checks the encoding before parsing, which is why that row expects the read message.
  const std::vector<Case> cases = {
      {"missing file", "", "read hosts.toml at " + at,
       "No such file or directory"},
      {"not UTF-8", "[hosts.a]\ntransport = \"hook\"\nsurface = \"\xff\"\n",
       "read hosts.toml at " + at, ""},
      {"only a version", "schema_version = 1\n", "parse hosts.toml at " + at,
       "missing field `hosts`"},
      {"syntax", "[hosts.a\n", "parse hosts.toml at " + at, ""},
      {"table twice",
       "[hosts.a]\ntransport = \"hook\"\nsurface = \"s\"\n[hosts.a]\nsurface = "
       "\"t\"\n",
       "parse hosts.toml at " + at, ""},
      {"capital transport",
       "[hosts.ok]\ntransport = \"hook\"\nsurface = "
       "\"s\"\n[hosts.a]\ntransport = \"Hook\"\nsurface = \"s\"\n",
       "parse hosts.toml at " + at,
       "unknown variant `Hook`, expected one of `hook`, `gateway`, `mcp`, "
       "`extension`, `none`"},
      {"bad status",
       "[hosts.a]\ntransport = \"hook\"\nsurface = \"s\"\nstatus = "
       "\"retired\"\n",
       "parse hosts.toml at " + at,
       "unknown variant `retired`, expected one of `planned`, `stable`, "
       "`unsupported`"},
  };
  for (const Case &c : cases) {
    // Clearing the path first keeps an earlier case's text from reaching a row that writes no
    // file. Removing a file that is not there is no error, so the first round passes too.
    std::filesystem::remove(path());
    if (!c.text.empty())
      write(c.text);
    auto reg = HostRegistry::load(path());
    ASSERT_FALSE(reg.has_value()) << c.label;
    EXPECT_EQ(reg.error().message(), c.message) << c.label;
    // front() on an empty list would be undefined, hence an assertion that ends the test instead
    // of an expectation.
    ASSERT_FALSE(reg.error().causes().empty()) << c.label;
    EXPECT_TRUE(reg.error().causes().front().ends_with(c.cause_tail))
        << c.label << ": " << reg.error().causes().front();
  }

  // A folder in place of the file is a read failure too.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  auto folder = HostRegistry::load(path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read hosts.toml at " + at);
}

TEST_F(HostRegistryLoad, ExtraKeysAreIgnoredAndAbsentVersionIsOne) {
  write("note = \"x\"\n[hosts.a]\ntransport = \"none\"\nsurface = "
        "\"s\"\nwhatever = [1, 2]\n");
  auto reg = HostRegistry::load(path());
  ASSERT_TRUE(reg.has_value()) << reg.error().chain();
  EXPECT_EQ(reg->schema_version, 1u);
  // Equality with a bare host shows that the unknown key in the stanza left no trace in the
  // fields.
  EXPECT_EQ(reg->hosts.at("a"), host_of(Transport::None, "s"));
  EXPECT_EQ(reg->status_counts(),
            (StatusCounts{.stable = 0, .planned = 1, .unsupported = 0}));
}

} // namespace
} // namespace orv::hosts
