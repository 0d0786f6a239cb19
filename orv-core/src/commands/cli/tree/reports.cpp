// Top-level commands self-improve-run … home: the self-improvement launchers,
// the coherence and memory reports, replay, loops, the briefing, and the
// brand, cloud and home groups whose sub-commands their own builders add.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"
#include "cli/tree/verbs.h"

namespace orv::cli {

namespace {

Command json_report(std::string_view name, std::string_view about, std::string_view json_help) {
  Command c(name);
  c.about(about);
  c.arg(Arg::flag("json").help(json_help));
  return c;
}

Command vocab() {
  Command c("vocab");
  c.about(
      "Translate an internal scope into the words a person reads — the same function every surface uses. "
      "COHERENCE Phase 2: core is the single source of truth for product vocabulary, and this is how the JS "
      "mirror (extension/Store-quarn-bridge/vocabulary.js) is held to it");
  c.arg(Arg::positional("label").help("Scope to translate, e.g. `workbench:skill-console:morning-briefing`"));
  c.arg(Arg::flag("json").help("Print JSON: the noun canon plus the label, for a machine to diff"));
  return c;
}

Command intent_signal() {
  Command c("intent-signal");
  c.about(
      "What the KEYWORD router would say about a prompt, and why. COHERENCE F11 — the same `check_intent_signal` "
      "the daemon runs, in-process, reporting the same bands it acts on. `--file` takes one prompt per line and "
      "reports a distribution, which is the difference between \"raise the floor\" as a guess and as a number");
  c.arg(Arg::positional("prompt").help("The prompt to score"));
  c.arg(Arg::option("file").help("A file of prompts, one per line (`#` comments skipped)"));
  c.arg(Arg::flag("json").help("Print JSON"));
  return c;
}

Command turn() {
  Command c("turn");
  c.about(
      "What did this turn actually tell the model? Reads the turn event log (PLAN-SEAMS-AND-SESSION-LOG P0). "
      "Read-only; answers with the daemon down");
  c.arg(Arg::positional("id").help("Turn id, or a prefix of one. Omit for the most recent turn"));
  c.arg(Arg::flag("last").help("The most recent turn (default when no id is given)"));
  c.arg(Arg::flag("derive").help("Show whether the log rebuilds this request, and what it could not account for"));
  c.arg(Arg::flag("json").help("Print JSON only"));
  return c;
}

Command replay() {
  Command c("replay");
  c.about(
      "What did your memory change? Re-runs recorded turns with the memory lane removed and asks a judge whether "
      "the answer got worse (PLAN-LOOPS-THAT-READ-THE-RECEIPTS P3). Reading the receipt is free; `--run` spends "
      "model calls and is opt-in");
  c.arg(Arg::flag("run").help("Run a sampling pass now (needs ORV_REPLAY_ENABLED=1)"));
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("5").help(
      "How many turns to replay in this pass"));
  c.arg(Arg::flag("json").help("Print JSON only"));
  return c;
}

Command replay_arms() {
  Command c("replay-arms");
  c.about(
      "Whose memory is better? Re-runs recorded turns with the memory block SWAPPED for another arm — what "
      "ChatGPT or Claude would have known, or nothing — and asks a blind judge which answer serves you better. "
      "`replay` measures orv against amnesia, which is a low bar; this measures it against what a buyer already "
      "has. Listing arms is free; `--run` spends three model calls per turn and is opt-in");
  c.arg(Arg::option("against").default_value("none").help(
      "Which arm to compare orv against (the file name in .orv/replay-arms, without .md)"));
  c.arg(Arg::flag("run").help("Run the comparison now (needs ORV_REPLAY_ENABLED=1)"));
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("20").help("How many turns to compare"));
  c.arg(Arg::flag("json").help("Print JSON only"));
  return c;
}

Command findings() {
  Command c("findings");
  c.long_about(
      "What the proactive loops have found (PLAN-PROACTIVE-LOOPS §6.2).\n"
      "\n"
      "The operator view: EVERY open finding, including the ones a briefing is forbidden to show you. Named "
      "`findings` and not `loops` because `loops` is the commitments lane — what you promised and what you are "
      "owed — and two meanings for one word is how a command becomes unguessable.");
  c.arg(Arg::option("audience").default_value("all").help("Show only this audience: user | operator | all (default)"));
  c.arg(Arg::flag("json").help("Print JSON only"));
  return c;
}

Command loops() {
  Command c("loops");
  c.about(
      "Open loops — what you promised and what you are owed (PLAN-COMMITMENTS-LANE). `list` (default) · `run` one "
      "extraction cycle now · `close <id>` · `drop <id>`");
  c.arg(Arg::positional("action").default_value("list").help("list | run | close | drop"));
  c.arg(Arg::positional("id").type(ValueType::I64).help("Loop id for close / drop"));
  c.arg(Arg::flag("json").help("Print JSON only"));
  return c;
}

Command brief() {
  Command c("brief");
  c.about(
      "The latest briefing — what you're working on, what needs your attention, what orv did for you. "
      "PLAN-HEARTBEAT-IS-THE-BRIEFING v2 P2. Reads gateway.db read-only + heartbeat_last.json; works with the "
      "daemon down");
  c.arg(Arg::flag("json").help("Print JSON"));
  c.arg(Arg::flag("fresh").help("Queue a fresh heartbeat first (fires on the worker's next tick)"));
  return c;
}


}  // namespace

void add_report_verbs(Command& root) {
  root.subcommand(Command("self-improve-run")
                      .about("Run headless self-improve (scheduler or manual). Uses scripts/self_improve_run.py"));
  root.subcommand(Command("self-improve-dashboard")
                      .about("Open local dashboard: live log, history, Start/Stop. Uses "
                             "scripts/self_improve_dashboard.py"));
  root.subcommand(json_report("builds",
                              "Which build is which — engine binary, console build, every extension folder, and "
                              "the processes actually running. COHERENCE F14: a version string is a claim, not an "
                              "identity",
                              "Print JSON only"));
  root.subcommand(json_report("stacks",
                              "The declared run compositions — which processes and lanes make up each way orv "
                              "runs, validated against processes.toml and lanes.toml. Exits 1 when a stack "
                              "composes something that does not exist",
                              "Print JSON only"));
  root.subcommand(vocab());
  root.subcommand(intent_signal());
  root.subcommand(turn());
  root.subcommand(replay());
  root.subcommand(replay_arms());
  root.subcommand(findings());
  root.subcommand(loops());
  root.subcommand(brief());
  root.subcommand(brand_command());
  root.subcommand(cloud_command());
  root.subcommand(home_command());
}

}  // namespace orv::cli
