// Top-level commands self-improve-run … home: the self-improvement launchers,
// the coherence and memory reports, replay, loops, the briefing, and the
// brand, cloud and home groups whose sub-commands their own builders add.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

// Builds a whole command whose one argument is --json. Because it is handed over finished,
// VerbList can keep or drop it by name but cannot skip its argument, so --json is present even in
// a tree that holds only heads.
Command json_report(std::string_view name, std::string_view about, std::string_view json_help) {
  Command c(name);
  c.about(about);
  c.arg(Arg::flag("json").help(json_help));
  return c;
}

// Like the other functions here that take a Command&, this is run by VerbList::add_head on a
// command that already has its name and about text, and is not run when only heads are wanted. The
// label is optional, so a bare `vocab` parses.
void vocab(Command& c) {
  c.arg(Arg::positional("label").help("Scope to translate, e.g. `workbench:skill-console:morning-briefing`"));
  c.arg(Arg::flag("json").help("Print JSON: the noun canon plus the label, for a machine to diff"));
}

// Neither the prompt nor --file is required and neither excludes the other. A line with both or
// with none still parses, and the handler has to decide what to do with it.
void intent_signal(Command& c) {
  c.arg(Arg::positional("prompt").help("The prompt to score"));
  c.arg(Arg::option("file").help("A file of prompts, one per line (`#` comments skipped)"));
  c.arg(Arg::flag("json").help("Print JSON"));
}

// An id together with --last is accepted, as the parser has no rule between them; the handler sees
// both.
void turn(Command& c) {
  c.arg(Arg::positional("id").help("Turn id, or a prefix of one. Omit for the most recent turn"));
  c.arg(Arg::flag("last").help("The most recent turn (default when no id is given)"));
  c.arg(Arg::flag("derive").help("Show whether the log rebuilds this request, and what it could not account for"));
  c.arg(Arg::flag("json").help("Print JSON only"));
}

void replay(Command& c) {
  c.arg(Arg::flag("run").help("Run a sampling pass now (needs ORV_REPLAY_ENABLED=1)"));
  // The default is written as text and has to convert under the declared type, just like a typed
  // value; root_test.cpp checks this for the whole tree. Usize takes 0 and "+12" but refuses "-1"
  // and "2.5".
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("5").help(
      "How many turns to replay in this pass"));
  c.arg(Arg::flag("json").help("Print JSON only"));
}

void replay_arms(Command& c) {
  // The value is plain text with no list of choices, so a name without a matching arm still gets
  // through the parse.
  c.arg(Arg::option("against").default_value("none").help(
      "Which arm to compare orv against (the file name in .orv/replay-arms, without .md)"));
  c.arg(Arg::flag("run").help("Run the comparison now (needs ORV_REPLAY_ENABLED=1)"));
  // The same option name as in replay, but with its own default: 20 turns here, 5 there. Changing
  // one does not change the other.
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("20").help("How many turns to compare"));
  c.arg(Arg::flag("json").help("Print JSON only"));
}

void findings(Command& c) {
  // The three audiences are named in the help text alone. The parser accepts other words too, so
  // `--audience nobody` reaches the handler as it is.
  c.arg(Arg::option("audience").default_value("all").help("Show only this audience: user | operator | all (default)"));
  c.arg(Arg::flag("json").help("Print JSON only"));
}

void loops(Command& c) {
  // Positionals are filled in the order they are declared, so the action must come before the id:
  // `loops 42` reads 42 as the action and leaves the id empty. The parser does not check the
  // action against the listed words.
  c.arg(Arg::positional("action").default_value("list").help("list | run | close | drop"));
  // The type is signed, but a negative id has to follow "--", as in `loops drop -- -5`, or it is
  // read as an option. There is no default, so an omitted id stays empty.
  c.arg(Arg::positional("id").type(ValueType::I64).help("Loop id for close / drop"));
  c.arg(Arg::flag("json").help("Print JSON only"));
}

void brief(Command& c) {
  c.arg(Arg::flag("json").help("Print JSON"));
  c.arg(Arg::flag("fresh").help("Queue a fresh heartbeat first (fires on the worker's next tick)"));
}


}  // namespace

// The order of these calls is the order of the commands in the tree and in the root help.
// root_test.cpp also compares it, position by position, with the alternatives of CliCommand, so a
// new verb needs the same place in both. The function runs for the whole tree, for the heads and
// for a tree with one verb; VerbList decides what is kept.
void add_report_verbs(VerbList& verbs) {
  // This command declares no arguments, so there is no function to fill it in and extra words are
  // refused.
  verbs.add(Command("self-improve-run")
                .about("Run headless self-improve (scheduler or manual). Uses scripts/self_improve_run.py"));
  verbs.add(Command("self-improve-dashboard")
                .about("Open local dashboard: live log, history, Start/Stop. Uses "
                       "scripts/self_improve_dashboard.py"));
  // The finished command is built before VerbList looks at its name, so this small cost is paid
  // even when another verb is wanted.
  verbs.add(json_report("builds",
                        "Which build is which — engine binary, console build, every extension folder, and "
                        "the processes actually running. COHERENCE F14: a version string is a claim, not an "
                        "identity",
                        "Print JSON only"));
  verbs.add(json_report("stacks",
                        "The declared run compositions — which processes and lanes make up each way orv "
                        "runs, validated against processes.toml and lanes.toml. Exits 1 when a stack "
                        "composes something that does not exist",
                        "Print JSON only"));
  // In this form the name is checked first: when the verb is not wanted, add returns before it
  // makes a command or runs the function.
  verbs.add("vocab", vocab,
            "Translate an internal scope into the words a person reads — the same function every surface uses. "
            "COHERENCE Phase 2: core is the single source of truth for product vocabulary, and this is how the JS "
            "mirror (extension/Store-quarn-bridge/vocabulary.js) is held to it");
  verbs.add("intent-signal", intent_signal,
            "What the KEYWORD router would say about a prompt, and why. COHERENCE F11 — the same `check_intent_signal` "
            "the daemon runs, in-process, reporting the same bands it acts on. `--file` takes one prompt per line "
            "and reports a distribution, which is the difference between \"raise the floor\" as a guess and as a "
            "number");
  verbs.add("turn", turn,
            "What did this turn actually tell the model? Reads the turn event log (PLAN-SEAMS-AND-SESSION-LOG P0). "
            "Read-only; answers with the daemon down");
  verbs.add("replay", replay,
            "What did your memory change? Re-runs recorded turns with the memory lane removed and asks a judge whether "
            "the answer got worse (PLAN-LOOPS-THAT-READ-THE-RECEIPTS P3). Reading the receipt is free; `--run` "
            "spends model calls and is opt-in");
  verbs.add("replay-arms", replay_arms,
            "Whose memory is better? Re-runs recorded turns with the memory block SWAPPED for another arm — what "
            "ChatGPT or Claude would have known, or nothing — and asks a blind judge which answer serves you better. "
            "`replay` measures orv against amnesia, which is a low bar; this measures it against what a buyer "
            "already has. Listing arms is free; `--run` spends three model calls per turn and is opt-in");
  // add_long hands over the whole text, and the short about comes from its first paragraph without
  // the closing full stop. The blank line made by the two line breaks is therefore what separates
  // the text of -h from that of --help.
  verbs.add_long("findings", findings,
                 "What the proactive loops have found (PLAN-PROACTIVE-LOOPS §6.2).\n"
                 "\n"
                 "The operator view: EVERY open finding, including the ones a briefing is forbidden to show you. "
                 "Named `findings` and not `loops` because `loops` is the commitments lane — what you promised and "
                 "what you are owed — and two meanings for one word is how a command becomes unguessable.");
  verbs.add("loops", loops,
            "Open loops — what you promised and what you are owed (PLAN-COMMITMENTS-LANE). `list` (default) · `run` "
            "one extraction cycle now · `close <id>` · `drop <id>`");
  verbs.add("brief", brief,
            "The latest briefing — what you're working on, what needs your attention, what orv did for you. "
            "PLAN-HEARTBEAT-IS-THE-BRIEFING v2 P2. Reads gateway.db read-only + heartbeat_last.json; works with the "
            "daemon down");
  // For the three groups the function also adds the sub-commands. In a heads tree it does not run,
  // so there brand, cloud and home are just a name and an about text.
  verbs.add("brand", brand_command,
            "Brand stacks (ORV_STACK=brand): `brand check <dir>` validates a brand config folder. Pure file read: no "
            "DB, no daemon");
  verbs.add("cloud", cloud_command,
            "Consumer cloud orvs (ORV_STACK=cloud): `cloud first-boot` provisions a member's container from "
            "/data/.provision.json; `check`, `selftest`, `apply-connectors` gate and test it. Runs before "
            "install-root setup");
  verbs.add("home", home_command,
            "Move an orv's home between installs (cloud ↔ Mac): `home export --out <file>` packs memory, notes, "
            "skills, schedules and settings (never .env, keys, saved logins or sign-ins); `home import <file>` "
            "unpacks it");
}

}  // namespace orv::cli
