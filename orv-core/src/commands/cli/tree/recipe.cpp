// The `recipe` command: graph recipes compiled to actions.json and back,
// one check run against a piece of work, and the note a finished run leaves.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

#include <utility>

namespace orv::cli {

namespace {

// Each verb takes its one input as text: "-" means standard input, which
// only the handler can tell apart from a file name.
Command add_recipe_verbs(Command c) {
  // Each subcommand call extends c in place, so its result can be dropped. The path is required
  // although standard input is possible: the user has to type "-", and leaving the path out is an
  // error, not a silent wait for input. Both flags are off unless typed, which leaves plain
  // compile with bare JSON and unfilled memory references.
  c.subcommand(
      Command("compile")
          .about("Recipe → actions.json. Reads a file, or `-` for stdin")
          .arg(Arg::positional("path").required().help("Path to the recipe, or `-` for stdin"))
          .arg(Arg::flag("plan").help("Human-readable plan block instead of JSON"))
          .arg(Arg::flag("resolve_memory")
                   .long_help("Fill `{@…}` memory references from stored personal facts (§3.2 M1).\n"
                              "\n"
                              "Off by default: compiling is otherwise deterministic, and a compile whose output "
                              "depends on the state of memory.db should be something the caller asked for."))
          .arg(Arg::flag("with_notes")
                   .long_help("Emit `{\"actions\":…,\"notes\":[…]}` instead of bare actions.json.\n"
                              "\n"
                              "Compiler notes cannot ride on stderr: this CLI redirects stderr into "
                              "`.orv/system.log` (`system_log::stderr_redirected`), so anything written there is "
                              "invisible to the caller — the trap recorded in `system-log-swallows-cli-stderr`. "
                              "Programs that need the notes ask for them ON STDOUT; plain `compile` stays pure JSON "
                              "so `> actions.json` still produces an actions.json.")));
  // The way back from compile. It takes the path under the same rule but has none of compile's
  // flags.
  c.subcommand(Command("show")
                   .about("actions.json → recipe. Reads a file, or `-` for stdin")
                   .arg(Arg::positional("path").required().help("Path to an actions.json, or `-` for stdin")));
  // The rule is free text, so the tree cannot tell when --source is needed. It is therefore
  // declared optional, and its help says which rule it serves; the artifact is needed for any rule
  // and so is required. Without --judge the rubric is only printed.
  c.subcommand(
      Command("check")
          .long_about("Run one check against an artifact (PLAN-GRAPH-SKILLS P2 §7).\n"
                      "\n"
                      "Anchored checks answer without a model. `fact_in_source` and `llm_judge` print the rubric a "
                      "FRESH-CONTEXT caller should send, rather than calling a model here — the caller owns which "
                      "tier judges, and this keeps one definition of every rubric.")
          .arg(Arg::positional("rule").required().help("The rule, in the author's own words"))
          .arg(Arg::option("artifact").required().help("The work being checked. `-` reads it from stdin"))
          .arg(Arg::option("source").help("For fact_in_source: the source the claim must be supported by"))
          .arg(Arg::flag("judge").help(
              "Actually run the rubric through the extraction provider instead of printing it. The call is a "
              "fresh completion — it has never seen the work being checked being made")));
  // The skill is a named option and the text the only positional, so the two cannot be swapped by
  // accident and may come in either order. The counts are declared with no format here; "2/3" is
  // merely an example in the help.
  c.subcommand(
      Command("note")
          .long_about("Remember what a finished run concluded (§3.2 M3).\n"
                      "\n"
                      "Appends ONE bullet to today's daily memory log, in the format the extractor already writes, "
                      "so the existing pipeline indexes it. It does not write memory.db — `MemorySync`'s purge once "
                      "deleted 23,090 chunks, and a new writer that does not know those invariants is not the way "
                      "to make a run searchable.")
          .arg(Arg::option("skill").required().help(
              "Skill the run belongs to — scopes the fact as `workflow:<skill>`"))
          .arg(Arg::positional("text").required().help("What the run concluded. `-` reads it from stdin"))
          .arg(Arg::option("counts").help("How many branches succeeded, e.g. `--counts 2/3`")));
  // Returning the by-value parameter moves it out, so the command tree built so far is not copied.
  return c;
}

}  // namespace

// Completes a command that the caller has already created and still owns. It is moved into the
// helper and the result assigned back, so what the caller set beforehand travels along. Between
// the two steps c is only a moved-from object and must not be read.
void recipe_command(Command& c) {
  c = add_recipe_verbs(std::move(c));
  // Set on c after the assignment has made it whole again. The group has no action of its own, so
  // `recipe` must be followed by one of the verbs.
  c.subcommand_required();
}

}  // namespace orv::cli
