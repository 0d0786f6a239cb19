// Parsing `orv-core mem …` into its typed values: order of the sub-commands,
// defaults, integer widths, argument relations, the nested groups' settings
// in the `mem` tree, and the sub-command path the run sequence looks at.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/commands/mem.h"
#include "support/cli_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing;

// Hands out a reference into the full command tree, so the tests inspect the declarations where
// they hang and not a separately built copy. A missing `mem` is recorded with EXPECT, because
// ASSERT can be used only in functions that return void.
const Command& mem_tree() {
  const Command* mem = tree().find_subcommand("mem");
  EXPECT_NE(mem, nullptr);
  return *mem;
}

// Parses a line and returns the value of the expected sub-command. The caller leaves out the
// leading "mem", which is put in front of its own copy of the words; parse, help_of and
// expect_refused are given the full line instead.
template <class Sub>
Sub mem(Words words) {
  words.insert(words.begin(), "mem");
  return subcommand<Mem, Sub>(words);
}

// Adds the leading "mem" for calls that take the full line, so that table rows can start at the
// sub-command.
Words with_mem(Words words) {
  words.insert(words.begin(), "mem");
  return words;
}

// Fixes the set and order of the direct sub-commands and some traits they share. The verbs inside
// nested groups are not walked here.
TEST(MemTree, DeclaresEverySubcommandInOrderAndNoneHidden) {
  // A new sub-command has to be entered here at the position where it is declared, as the lists
  // are compared element by element.
  const Words expected = {
      "queues", "use", "library", "prompt", "flush", "setup", "promote", "promote-micro", "compact", "render",
      "extract-gateway", "archive", "janitor", "config", "test-extract", "refs", "reindex-refs", "bench-extract",
      "backfill-tags", "recall-bench", "search", "page-match", "context", "profile", "keygen", "extract-status",
      "reembed", "reextract", "hygiene", "digest", "classify-hidden", "use-share", "health", "retrieval-bench",
      "inject-bench", "rules", "import", "scan", "backfill-event-time", "import-undo", "extract-import", "store",
      "cloud-notebook", "circle-apply", "principal-apply", "principal-facts", "principal-delete", "circle-drop",
      "circle-facts", "fill-plan", "page-link", "forget", "unarchive", "reject", "correct", "pin", "edit", "unpin",
      "contradictions", "dedup", "entities", "capture-ide", "get", "similar", "export", "vault"};
  Words names;
  for (const auto& c : mem_tree().subcommands()) {
    names.emplace_back(c.name());
    EXPECT_FALSE(c.is_hidden()) << c.name();
    for (const auto& a : c.args()) {
      // Zero stands for an argument without a short letter, so giving one of these arguments a
      // single-letter form fails here with its command and id in the message.
      EXPECT_EQ(a.short_letter(), 0) << c.name() << " " << a.id();
      EXPECT_FALSE(a.is_hidden()) << c.name() << " " << a.id();
      EXPECT_FALSE(a.is_secret()) << c.name() << " " << a.id();
    }
  }
  EXPECT_EQ(names, expected);
  // Ties the number of value alternatives to the number of names: a sub-command declared without a
  // matching type, or a type without a sub-command, makes the counts differ.
  EXPECT_EQ(MemCommand::size, expected.size());
  EXPECT_EQ(mem_tree().about(), "Memory system (flush, setup)");
}

// A group needs a word after it. Called without one it prints its help, yet the exit code is 2, so
// a script sees a failure and not a successful help request.
TEST(MemTree, GroupsCalledBareShowTheirHelpAsAUsageError) {
  for (Words words : {Words{"mem"}, Words{"mem", "library"}, Words{"mem", "contradictions"}, Words{"mem", "dedup"},
                      Words{"mem", "entities"}, Words{"mem", "vault"}}) {
    ParseResult r = parse(words);
    // Bare help has a kind of its own, which lets it be told apart from an ordinary match such as
    // `mem config`.
    EXPECT_EQ(r.kind, Kind::BareHelp) << joined(words);
    EXPECT_EQ(r.exit_code(), 2) << joined(words);
    // The usage line must spell out the path down to the group, for example "Usage: orv-core mem
    // vault", not just the last word.
    EXPECT_NE(r.output.find("Usage: orv-core " + joined(words)), std::string::npos) << r.output;
  }
  // Checks the declarations behind the behaviour above: a group insists on a sub-command and has
  // no arguments of its own, so whatever follows the group's name belongs to a verb.
  for (auto group : {"library", "contradictions", "dedup", "entities", "vault"}) {
    const Command* c = mem_tree().find_subcommand(group);
    ASSERT_NE(c, nullptr) << group;
    EXPECT_TRUE(c->is_subcommand_required()) << group;
    EXPECT_TRUE(c->args().empty()) << group;
  }
  // An unknown word is named in the refusal and does not fall back to the bare help.
  expect_refused({"mem", "nope"}, "unrecognized subcommand 'nope'");
}

// Compares the whole about of each group, so rewording one means changing the matching row too.
TEST(MemTree, NestedGroupsCarryTheAboutTheMemTreeGivesThem) {
  struct Case {
    const char* group;
    const char* about;
  };
  const std::vector<Case> cases = {
      {"library", "PLAN-DOCUMENT-LIBRARY (0.6.23) — documents as first-class memory"},
      {"contradictions",
       "PLAN-UNIVERSAL-MEMORY-V2 #3-lite — cross-source contradiction review queue: scan pairs imported chunks "
       "against first-party memory (embedding-paired, LLM-judged, same-slot/different-value only); list/resolve "
       "manage the queue"},
      {"dedup",
       "PLAN-UNIVERSAL-MEMORY-V2 Phase B — near-duplicate clustering + supersession (fact groups). Demoted at "
       "retrieval, never deleted"},
      {"entities",
       "PLAN-UNIVERSAL-MEMORY-V2 Phase B #4 — entity alias collapse; queries mentioning one alias also retrieve "
       "chunks that use another"},
      {"vault",
       "PLAN-MEMORY-VAULTS V1 — named, rule-based memory selections for segmented sharing (\"share the family "
       "vault, not the bank vault\"). A vault = live rules (scopes/tags/project/since-days) + per-chunk "
       "include/exclude overrides. Export one with `mem export --vault <name>`"},
  };
  for (const auto& c : cases) {
    const Command* g = mem_tree().find_subcommand(c.group);
    ASSERT_NE(g, nullptr) << c.group;
    EXPECT_EQ(g->about(), c.about) << c.group;
    // The name is wrapped in a string_view because comparing a char pointer with a literal
    // compares addresses. For "vault" the right side is true, so the long about must be empty; for
    // "library" it is false, so there must be one.
    EXPECT_EQ(g->long_about().empty(), std::string_view(c.group) != "library") << c.group;
  }
  // Only library has a long about: --help shows its second paragraph.
  std::string help = help_of({"mem", "library", "--help"});
  EXPECT_NE(help.find("A separate noun from `mem scan` (D-2): scan is one-shot, a library source is managed and "
                      "surgically removable."),
            std::string::npos)
      << help;
}

// Fixes what a handler receives when an option is not typed. Options with a default arrive filled
// in, so a handler cannot tell the default from the same value typed out; the ones without a
// default arrive unset and can be told apart.
TEST(MemTree, DefaultsWhenOnlyTheRequiredArgumentsAreGiven) {
  auto search = mem<mem_cmd::Search>({"search", "cats"});
  EXPECT_EQ(search.query, "cats");
  EXPECT_EQ(search.top_k, 10u);
  // Tests that the values are absent, not that they are empty text: an option given as "" would
  // count as present.
  EXPECT_FALSE(search.project || search.vault || search.as_of || search.principal || search.host);
  EXPECT_FALSE(search.include_archived || search.json);

  auto gw = mem<mem_cmd::ExtractGateway>({"extract-gateway"});
  EXPECT_EQ(gw.batches, 1u);
  EXPECT_EQ(gw.sleep_secs, 30u);

  // Without the option the budget is unset, and the next check shows that an explicit 0 stays a 0.
  // The two must not be merged.
  EXPECT_FALSE(mem<mem_cmd::Render>({"render"}).budget.has_value());
  EXPECT_EQ(mem<mem_cmd::Render>({"render", "--budget", "0"}).budget, 0u);

  auto bench = mem<mem_cmd::BenchExtract>({"bench-extract"});
  EXPECT_EQ(bench.backend, "default");
  EXPECT_FALSE(bench.reference || bench.backends || bench.profiles || bench.transcripts);

  auto page = mem<mem_cmd::PageMatch>({"page-match", "https://example.com/a"});
  EXPECT_EQ(page.top_k, 10u);
  EXPECT_FALSE(page.json);

  auto ctx = mem<mem_cmd::Context>({"context", "travel"});
  EXPECT_EQ(ctx.top_k, 8u);
  EXPECT_FALSE(ctx.vault || ctx.host || ctx.principal);
  EXPECT_FALSE(ctx.json || ctx.all_memory);

  // The option --batches has its own default in each command: 1 here, 3 for reextract, 25 for
  // extract-import and 100000 for reembed. A shared declaration would have to keep these apart.
  EXPECT_EQ(mem<mem_cmd::Keygen>({"keygen"}).batches, 1u);
  EXPECT_EQ(mem<mem_cmd::Reextract>({"reextract"}).batches, 3u);
  EXPECT_EQ(mem<mem_cmd::ExtractImport>({"extract-import", "--job", "claude-1"}).batches, 25u);

  auto re = mem<mem_cmd::Reembed>({"reembed"});
  EXPECT_EQ(re.batch_size, 256u);
  EXPECT_EQ(re.batches, 100000u);
  // The three flags are accepted together, so the parser sets up no conflict between them.
  re = mem<mem_cmd::Reembed>({"reembed", "--dry-run", "--revert", "--swap-model"});
  EXPECT_TRUE(re.dry_run && re.revert && re.swap_model);

  auto share = mem<mem_cmd::UseShare>({"use-share"});
  // The period is kept as the text "7d"; unlike --since-days of the vault rules, this option does
  // not ask for a number.
  EXPECT_EQ(share.since, "7d");
  EXPECT_EQ(share.by, "lane");
  EXPECT_FALSE(share.until.has_value());
  // The comma stays inside one string here, whereas the vault rule lists are split by the parser.
  EXPECT_EQ(mem<mem_cmd::UseShare>({"use-share", "--by", "lane,tag"}).by, "lane,tag");

  auto health = mem<mem_cmd::Health>({"health"});
  EXPECT_EQ(health.facts, 20u);
  EXPECT_EQ(health.runs, 2u);
  EXPECT_EQ(health.top_k, 10u);

  auto rb = mem<mem_cmd::RetrievalBench>({"retrieval-bench"});
  EXPECT_EQ(rb.top_k, 10u);
  EXPECT_EQ(rb.passes, 1u);
  EXPECT_FALSE(rb.golden || rb.db || rb.scope);
  EXPECT_FALSE(rb.init || rb.json || rb.local);
  // Zero is a legal count for the parser, so code that divides by the passes or expects a first
  // one cannot count on getting at least one.
  EXPECT_EQ(mem<mem_cmd::RetrievalBench>({"retrieval-bench", "--passes", "0"}).passes, 0u);

  auto rules = mem<mem_cmd::Rules>({"rules", "--vault", "portable"});
  EXPECT_EQ(rules.format, "markdown");
  EXPECT_FALSE(rules.out.has_value());
  // The format is free text to the parser: an unknown name such as "xyz" gets through unchanged.
  EXPECT_EQ(mem<mem_cmd::Rules>({"rules", "--vault", "v", "--format", "xyz"}).format, "xyz");

  auto imp = mem<mem_cmd::Import>({"import", "obsidian"});
  EXPECT_EQ(imp.source, "obsidian");
  EXPECT_FALSE(imp.path.has_value());
  EXPECT_EQ(imp.extract, "background");
  EXPECT_FALSE(imp.dry_run || imp.digest || imp.stdin_json);
  EXPECT_FALSE(imp.url.has_value());
  // The second positional is optional and arrives as a path; without it, as checked above, the
  // field is unset.
  EXPECT_EQ(mem<mem_cmd::Import>({"import", "letta", "agent.af"}).path, std::filesystem::path("agent.af"));

  auto ide = mem<mem_cmd::CaptureIde>({"capture-ide"});
  EXPECT_EQ(ide.source, "cursor");
  EXPECT_EQ(ide.since_hours, 48u);
  EXPECT_EQ(ide.max_turns, 500u);
  EXPECT_EQ(mem<mem_cmd::CaptureIde>({"capture-ide", "--since-hours", "0"}).since_hours, 0u);
  // The default is "cursor", but the tree holds no list of permitted sources, so any word can
  // reach the handler.
  EXPECT_EQ(mem<mem_cmd::CaptureIde>({"capture-ide", "--source", "anything"}).source, "anything");

  auto sim = mem<mem_cmd::Similar>({"similar", "--chunk", "a.md:1:abcd1234"});
  EXPECT_EQ(sim.top_k, 6u);
  // Compares with a tolerance of a few units in the last place, which is the usual care for a
  // decimal such as 0.65 that has no exact binary form.
  EXPECT_DOUBLE_EQ(sim.min_cos, 0.65);

  auto exp = mem<mem_cmd::Export>({"export"});
  EXPECT_EQ(exp.format, "pack");
  EXPECT_EQ(exp.budget, 40000u);
  EXPECT_FALSE(exp.out || exp.project || exp.vault);

  // A bare pin leaves the decision to the handler.
  auto pin = mem<mem_cmd::Pin>({"pin"});
  EXPECT_FALSE(pin.chunk_id || pin.text || pin.project);
  EXPECT_FALSE(pin.import_curated || pin.list || pin.json);
  // The section is filled in even when there is nothing to pin, so its presence does not show that
  // the user chose one.
  EXPECT_EQ(pin.section, "Notes");
  EXPECT_EQ(mem<mem_cmd::Pin>({"pin", "--text", "x", "--section", "Anything"}).section, "Anything");

  auto digest = mem<mem_cmd::Digest>({"digest", "--date", "2025-13-45"});
  EXPECT_EQ(digest.date, "2025-13-45");  // the handler judges dates
  EXPECT_FALSE(digest.week || digest.dry_run || digest.force || digest.json);
}

// Shows where the parser draws the line for numbers: their form and the width of the field count,
// while ranges named in help texts do not.
TEST(MemTree, NumbersAreCheckedByWidth) {
  struct Case {
    Words words;
    bool accepted;
  };
  // The limits come in pairs: 4294967295 fits 32 bits and 4294967296 does not, and
  // 18446744073709551615 is likewise the last value of 64 bits. The same 4294967296 is refused for
  // keygen but accepted for reembed, so the width belongs to the command and not to the option's
  // name.
  const std::vector<Case> cases = {
      {{"search", "q", "--top-k", "100"}, true},  // the 1-50 of the help is not enforced
      {{"search", "q", "--top-k", "+7"}, true},
      {{"search", "q", "--top-k=-1"}, false},
      {{"search", "q", "--top-k", "seven"}, false},
      {{"search", "q", "--top-k", ""}, false},
      {{"extract-gateway", "--batches", "0"}, true},
      {{"extract-gateway", "--batches", "4294967295"}, true},
      {{"extract-gateway", "--batches", "4294967296"}, false},
      {{"keygen", "--batches", "4294967296"}, false},
      {{"reextract", "--batches=-1"}, false},
      {{"extract-import", "--job", "j", "--batches", "4294967295"}, true},
      {{"extract-import", "--job", "j", "--batches", "4294967296"}, false},
      {{"reembed", "--batches", "4294967296"}, true},  // a size here, not 32 bits
      {{"health", "--facts=-1"}, false},
      {{"export", "--budget", "18446744073709551615"}, true},
      {{"export", "--budget", "18446744073709551616"}, false},
      {{"similar", "--chunk", "c", "--min-cos", "abc"}, false},
      {{"similar", "--chunk", "c", "--top-k", "1 "}, false},
      {{"capture-ide", "--max-turns", "-5"}, false},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(with_mem(c.words));
    // Compares two truth values, so a row states just whether the line parses; the output is added
    // to show the reason when it does not.
    EXPECT_EQ(r.kind == Kind::Matched, c.accepted) << joined(c.words) << "\n" << r.output;
    // A refused number must end with the usage exit code, not only with another kind.
    if (!c.accepted) {
      EXPECT_EQ(r.exit_code(), 2) << joined(c.words);
    }
  }
  // As a word of its own, "-1" is not taken as the option's value, so the complaint is about a
  // missing value. Joined as `--top-k=-1` it is refused as well, as the table shows.
  expect_refused(with_mem({"search", "q", "--top-k", "-1"}), "a value is required for '--top-k <TOP_K>'");
  expect_refused(with_mem({"extract-gateway", "--batches", "4294967296"}), "--batches <BATCHES>");

  // Checks the numbers themselves, since the table only shows that a line parses: a leading plus
  // is allowed and leaves 7.
  EXPECT_EQ(mem<mem_cmd::Search>({"search", "q", "--top-k", "+7"}).top_k, 7u);
  EXPECT_EQ(mem<mem_cmd::Health>({"health", "--top-k", "+5"}).top_k, 5u);
  EXPECT_EQ(mem<mem_cmd::ExtractGateway>({"extract-gateway", "--batches", "4294967295"}).batches, 4294967295u);
  // The largest 64-bit value must arrive uncut. The cast gives both sides the same type, and the
  // check relies on a size_t of 64 bits.
  EXPECT_EQ(mem<mem_cmd::Export>({"export", "--budget", "18446744073709551615"}).budget,
            static_cast<std::size_t>(18446744073709551615ull));
  // Exponent notation is accepted, 7e-1 being 0.7.
  EXPECT_DOUBLE_EQ(mem<mem_cmd::Similar>({"similar", "--chunk", "c", "--min-cos", "7e-1"}).min_cos, 0.7);
  // The word "inf" becomes an infinite threshold, although a cosine never exceeds 1. Code that
  // uses the value cannot take a finite number for granted.
  EXPECT_TRUE(std::isinf(mem<mem_cmd::Similar>({"similar", "--chunk", "c", "--min-cos", "inf"}).min_cos));
}

// One of the two ways to name the memory is needed: neither is a missing argument, both are a
// conflict.
TEST(MemTree, RejectTakesASnippetOrAChunkIdButNotBoth) {
  expect_refused({"mem", "reject"}, "required arguments were not provided:\n  <SNIPPET>");
  expect_refused({"mem", "reject", "some text", "--chunk-id", "c1"}, "cannot be used with");
  // Giving the id lifts the demand for the positional, which then arrives unset and not as empty
  // text.
  auto by_id = mem<mem_cmd::Reject>({"reject", "--chunk-id", "c1"});
  EXPECT_FALSE(by_id.snippet.has_value());
  EXPECT_EQ(by_id.chunk_id, "c1");
  auto by_text = mem<mem_cmd::Reject>({"reject", "flagged line", "--json"});
  EXPECT_EQ(by_text.snippet, "flagged line");
  EXPECT_FALSE(by_text.chunk_id.has_value());
  EXPECT_TRUE(by_text.json);
}

// The corrected text is needed in any case; beside it goes either one or more wrong phrasings or a
// chunk id, but not both kinds.
TEST(MemTree, CorrectTakesWrongPhrasingsOrAChunkId) {
  expect_refused({"mem", "correct", "Lives in Lisbon"}, "--wrong <WRONG>");
  expect_refused({"mem", "correct", "Lives in Lisbon", "--wrong", "a", "--chunk-id", "c"}, "cannot be used with");
  // The option takes a single word of the line as its value, so nothing is left over to serve as
  // the corrected text.
  expect_refused({"mem", "correct", "--wrong", "lives in Porto"}, "<RIGHT>");

  auto c = mem<mem_cmd::Correct>({"correct", "Lives in Lisbon", "--wrong", "a", "--wrong", "b"});
  EXPECT_EQ(c.right, "Lives in Lisbon");
  // Repeats are gathered in the order typed.
  EXPECT_EQ(c.wrong, (Words{"a", "b"}));
  EXPECT_FALSE(c.chunk_id || c.tag);

  // The variable is assigned a whole new value, so the two phrasings from before are gone and the
  // empty list really comes from this line.
  c = mem<mem_cmd::Correct>({"correct", "fact", "--chunk-id", "c1", "--tag", "PREF"});
  EXPECT_TRUE(c.wrong.empty());
  EXPECT_EQ(c.chunk_id, "c1");
  EXPECT_EQ(c.tag, "PREF");
  // The 8-character minimum is the handler's rule.
  EXPECT_EQ(mem<mem_cmd::Correct>({"correct", "fact", "--wrong", "x"}).wrong, (Words{"x"}));
}

// Text and chunk id exclude each other as in reject, but here neither is demanded, since a bare
// pin parses too.
TEST(MemTree, PinTextCannotJoinAChunkId) {
  auto text = mem<mem_cmd::Pin>({"pin", "--text", "Prefers tea"});
  EXPECT_FALSE(text.chunk_id.has_value());
  EXPECT_EQ(text.text, "Prefers tea");
  EXPECT_EQ(text.section, "Notes");
  expect_refused({"mem", "pin", "a.md:1:ff", "--text", "x"}, "cannot be used with");
  // Listing can be combined with --json and a project, and needs neither a text nor an id.
  auto listed = mem<mem_cmd::Pin>({"pin", "--list", "--json", "--project", "p1"});
  EXPECT_TRUE(listed.list && listed.json);
  EXPECT_EQ(listed.project, "p1");
}

TEST(MemTree, RequiredArgumentsAreRefusedWhenMissing) {
  struct Case {
    Words words;
    const char* missing;
  };
  // Each row leaves out a required argument. The page-link command has two of them and appears
  // twice, once for each; the --json in the principal-delete row shows that a flag does not make
  // up for the missing option.
  const std::vector<Case> cases = {
      {{"use"}, "<CHUNK_ID>"},
      {{"refs"}, "<QUERY>"},
      {{"search"}, "<QUERY>"},
      {{"page-match"}, "<URL>"},
      {{"context"}, "<QUERY>"},
      {{"rules"}, "--vault <VAULT>"},
      {{"import"}, "<SOURCE>"},
      {{"scan"}, "<DIR>"},
      {{"import-undo"}, "<JOB_ID>"},
      {{"extract-import"}, "--job <JOB>"},
      {{"store"}, "<TEXT>"},
      {{"principal-facts"}, "--principal <PRINCIPAL>"},
      {{"principal-delete", "--json"}, "--principal <PRINCIPAL>"},
      {{"circle-drop"}, "<CIRCLE_ID>"},
      {{"circle-facts"}, "<CIRCLE_ID>"},
      {{"page-link", "c1"}, "--url <URL>"},
      {{"page-link", "--url", "https://example.com"}, "<CHUNK_ID>"},
      {{"forget"}, "--host <HOST>"},
      {{"unpin"}, "<CHUNK_ID>"},
      {{"get"}, "<KEY>"},
      {{"similar"}, "--chunk <CHUNK>"},
  };
  // The expected text joins the heading, a line break, two spaces and the argument, so the
  // argument must be the first one listed and not merely occur somewhere in the output.
  for (const auto& c : cases)
    expect_refused(with_mem(c.words), std::string("required arguments were not provided:\n  ") + c.missing);
}

TEST(MemTree, ValuesAreTakenAsTyped) {
  // Fieldless and flag-only commands refuse a stray word.
  for (auto name : {"promote", "promote-micro", "compact", "archive", "config", "test-extract", "profile",
                    "extract-status", "hygiene", "classify-hidden", "backfill-event-time"})
    expect_refused({"mem", name, "now"}, "unexpected argument 'now' found");
  // The counterpart for one of these names: without the stray word the line parses, so the extra
  // word is what was refused.
  EXPECT_EQ(parse({"mem", "config"}).kind, Kind::Matched);

  auto prompt = mem<mem_cmd::Prompt>({"prompt", "--stdin", "--with-memories"});
  EXPECT_TRUE(prompt.stdin && prompt.with_memories);
  prompt = mem<mem_cmd::Prompt>({"prompt"});
  EXPECT_FALSE(prompt.stdin || prompt.with_memories);

  auto scan = mem<mem_cmd::Scan>({"scan", "notes", "--glob", "*.md", "--glob", "*.txt"});
  EXPECT_EQ(scan.dir, std::filesystem::path("notes"));
  // A repeated --glob gathers its patterns in order. They are still patterns at this point, not
  // expanded into file names.
  EXPECT_EQ(scan.glob, (Words{"*.md", "*.txt"}));
  EXPECT_TRUE(scan.exclude.empty());
  EXPECT_TRUE(mem<mem_cmd::Scan>({"scan", "notes"}).glob.empty());  // no "*.md" from the parser
  // An empty word does not count as a directory, while the next check shows that the empty text of
  // store is accepted. The two positionals differ, so a handler for store has to expect empty
  // text.
  expect_refused({"mem", "scan", ""}, "a value is required for '<DIR>'");
  EXPECT_EQ(mem<mem_cmd::Store>({"store", ""}).text, "");
  // The text is one argument: without quotes the second word is refused, not joined to the first.
  expect_refused({"mem", "store", "likes", "tea"}, "unexpected argument 'tea' found");

  auto store = mem<mem_cmd::Store>({"store", "Likes tea"});
  EXPECT_FALSE(store.tag || store.project || store.url);
  EXPECT_FALSE(store.json);

  // None of these needs an argument to parse, so a bare call reaches the handler with its flags
  // off.
  for (auto name : {"cloud-notebook", "circle-apply", "principal-apply", "fill-plan"}) {
    ParseResult r = parse({"mem", name});
    EXPECT_EQ(r.kind, Kind::Matched) << name << "\n" << r.output;
  }
  EXPECT_FALSE(mem<mem_cmd::FillPlan>({"fill-plan"}).stdin_json);
  EXPECT_FALSE(mem<mem_cmd::FillPlan>({"fill-plan"}).no_llm);

  // Both flags may be given together, which leaves it to the handler to combine undoing with a dry
  // run.
  auto forget = mem<mem_cmd::Forget>({"forget", "--host", "example.com", "--undo", "--dry-run"});
  EXPECT_EQ(forget.host, "example.com");
  EXPECT_TRUE(forget.undo && forget.dry_run);
  EXPECT_FALSE(forget.json);

  std::string long_id(65, 'a');  // the id pattern is the handler's to apply
  EXPECT_EQ(mem<mem_cmd::CircleDrop>({"circle-drop", long_id}).circle_id, long_id);
}

TEST(MemTree, HelpShowsDefaultsAndLongTexts) {
  std::string similar = help_of({"mem", "similar", "--help"});
  // The help prints the same 0.65 that the parsed value has when the option is left out, so
  // changing that default affects both tests.
  EXPECT_NE(similar.find("[default: 0.65]"), std::string::npos) << similar;
  EXPECT_NE(similar.find("Minimum cosine (the τ noise-floor) — drop neighbors below this"), std::string::npos);

  // -h shows an argument's help line, --help its long help.
  std::string brief = help_of({"mem", "retrieval-bench", "-h"});
  std::string full = help_of({"mem", "retrieval-bench", "--help"});
  EXPECT_NE(brief.find("COHERENCE F35 — run the suite N times and report what disagreed"), std::string::npos);
  // The measured figures belong to the long help alone. If they turned up under -h, the long text
  // would have replaced the short line.
  EXPECT_EQ(brief.find("93.33"), std::string::npos) << brief;
  EXPECT_NE(full.find("93.33, 93.33, 93.33 and 95.56"), std::string::npos) << full;
  EXPECT_NE(full.find("`mem health` is no substitute"), std::string::npos) << full;

  std::string page = help_of({"mem", "page-match", "--help"});
  EXPECT_NE(page.find("Provenance is a fact"), std::string::npos) << page;

  // The list of `mem` sub-commands shows each short about.
  std::string listing = help_of({"mem", "--help"});
  EXPECT_NE(listing.find("Run extraction on transcript from stdin (JSONL); print bullets only."), std::string::npos);
  EXPECT_NE(listing.find("PLAN-MEMORY-ON-EVERY-PAGE P0 — \"what do I know about THIS page?\""), std::string::npos);
  // The word `help` followed by a name leads to that sub-command's help, just as its own --help
  // does elsewhere.
  EXPECT_NE(help_of({"mem", "help", "unpin"}).find("Clear pin — same as DELETE /api/memory/pin."), std::string::npos);
}

TEST(MemTree, PathNamesTheChosenSubcommand) {
  EXPECT_EQ(mem_path(command<Mem>({"mem", "search", "x"})), "search");
  EXPECT_EQ(mem_path(command<Mem>({"mem", "extract-gateway"})), "extract-gateway");
  // A value made without parsing has no chosen sub-command; its path is an empty string, so
  // callers can ask for it at any time.
  EXPECT_EQ(mem_path(Mem{}), "");

  // Nested groups add the chosen word below them; take the first of each
  // group's sub-commands that needs no argument.
  for (auto group : {"library", "contradictions", "dedup", "entities", "vault"}) {
    const Command* g = mem_tree().find_subcommand(group);
    ASSERT_NE(g, nullptr);
    // Points into the group's own list of sub-commands, which is const here and does not change
    // while the pointer is in use.
    const Command* pick = nullptr;
    for (const auto& s : g->subcommands()) {
      // A verb that wants a further word below it cannot be called alone, so it counts as needing
      // something from the start.
      bool needs = s.is_subcommand_required();
      // A required argument that has a default does not count, as the parser can fill it in. For
      // vault, create and update both need a name, so the choice falls on list.
      for (const auto& a : s.args()) needs = needs || (a.is_required() && !a.has_default());
      if (!needs) {
        pick = &s;
        break;
      }
    }
    // If each verb of a group needs something, no line can be built without knowing its arguments,
    // and the group is passed over.
    if (!pick) continue;
    Words words = {"mem", group, std::string(pick->name())};
    // The two words are joined by one space, for example "vault list"; the leading "mem" is not
    // part of the path.
    EXPECT_EQ(mem_path(command<Mem>(words)), std::string(group) + " " + std::string(pick->name()));
  }
}

}  // namespace
}  // namespace orv::cli
