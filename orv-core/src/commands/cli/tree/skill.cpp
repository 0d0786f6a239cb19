// The `skill` command and its sub-commands: the registry verbs, the skill
// console, the proposer verbs, and the lifecycle, search and curriculum verbs,
// in the order help lists them.
#include "cli/parser/command.h"
#include "cli/tree/groups.h"

#include <string_view>
#include <utility>

namespace orv::cli {

namespace {

// Default of --actor for turn-off, turn-on and promote, so the three attribute an unattended call
// alike. It also appears in help as [default: user:cli], which the tests compare.
constexpr std::string_view kDefaultActor = "user:cli";
// Shared by update and diff so that their <NAME> lines stay identical in help. The inner <name> is
// plain text within the description, not a placeholder the parser fills.
constexpr std::string_view kForkName = "Forked skill name (under skills/forks/<name>/)";

// A sub-command whose only argument is the required skill name positional.
Command with_name(std::string_view name, std::string_view about, std::string_view name_help) {
  // The finished command is returned by value, so callers can pass it straight to subcommand().
  // The argument is always called "name", which makes <NAME> the placeholder for each verb built
  // here.
  Command c(name);
  c.about(about);
  c.arg(Arg::positional("name").required().help(name_help));
  return c;
}

// Nothing is required, so a bare `skill list` parses with both flags off and both options absent.
// The tree sets no link between --tag and --catalog: a tag without --catalog is accepted and
// reaches the command as given.
Command list() {
  Command c("list");
  c.about(
      "List skills. Default: list locally-installed skills (alias for `list-skills`). With --catalog: fetch and "
      "list the remote orv-skills-catalog");
  // Without a help text the flag is listed in help by its spelling alone, as is --filter below.
  c.arg(Arg::flag("detailed"));
  c.arg(Arg::option("filter"));
  c.arg(Arg::flag("catalog").help("List the remote skills catalog instead of local skills"));
  c.arg(Arg::option("tag").help("Filter catalog entries by tag (only with --catalog)"));
  return c;
}

// The name is optional and independent of --all, so neither, either or both may be given; the tree
// passes the combination on without choosing between them.
Command validate() {
  Command c("validate");
  c.about("Validate SKILL.md frontmatter + actions.json against canonical schema");
  c.arg(Arg::positional("name").help("Skill name or path to a SKILL.md file"));
  c.arg(Arg::flag("all").help("Validate every skill under skills/"));
  return c;
}

// Off means write: the flag is called dry_run because a plain `skill sync` is meant to change
// rows. cache_actions has the opposite default, so the two flags cannot be exchanged.
Command sync() {
  Command c("sync");
  c.about(
      "Reconcile intent_mappings with on-disk skills (PLAN-SKILLS-V2 §0.7d Gap 5 Steps 1+6). Inserts "
      "auto-skill-trigger rows for each skill's trigger_phrases at priority 40, and removes auto rows whose skill "
      "no longer exists. Never touches priority>=80 (user-curated). Pass --dry-run to preview without writing");
  c.arg(Arg::flag("dry_run"));
  return c;
}

// The source is an untyped text kept exactly as typed; for instance "../my skills/./deploy/" is
// not normalised, and the tree does not look for a SKILL.md there.
Command install() {
  Command c("install");
  c.about(
      "Install a skill from a local directory. Copies the directory into `skills/installed/<name>/` (resolved "
      "from frontmatter `name`), then runs the sync reconciliation so its trigger_phrases land in "
      "intent_mappings");
  c.arg(Arg::positional("source").required().help(
      "Path to a directory containing a SKILL.md (plus optional actions.json, references/, templates/, scripts/, "
      "assets/)"));
  return c;
}

// Off means preview: only --apply asks for sidecars to be written. The flag's name carries that
// default, so turning it into dry_run would reverse what a bare call means.
Command cache_actions() {
  Command c("cache-actions");
  c.about(
      "Generate actions.json sidecars from inline `<!-- AGENT_ACTIONS: {...} -->` comments in SKILL.md. Skills "
      "on the §0.1 preservation list are skipped. Default is dry-run; pass --apply to actually write sidecars");
  c.arg(Arg::flag("apply"));
  return c;
}

// Declares no arguments, so any further word or option is refused by the parser.
Command audit() {
  Command c("audit");
  c.about(
      "Read-only health audit: validate --all + sync --dry-run + cache-actions dry-run, combined into a single "
      "report. Useful before committing or after pulling");
  return c;
}

// The word typed is `import`; only the function has the longer name. A path and a URL share one
// positional, and no option states the format, which fits the detection promised in the about
// text.
Command import_skill() {
  Command c("import");
  c.about(
      "Import a skill from a path or URL. Detects format (orv-native / Hermes / Claude Code command / Claude "
      "Code agent / raw markdown) and adapts to canonical SKILL.md");
  c.arg(Arg::positional("source").required().help(
      "Local path (file or directory containing SKILL.md), or URL to a raw .md file"));
  return c;
}

// Takes the group by value and hands it back, so the three add_skill_*_verbs functions can be
// chained. These twelve verbs take positions 0 to 11, and each position must match that of the
// verb's type in SkillCommand, because the tests compare the variant's index. A new verb needs the
// same place there, here and in the tests' kVerbs.
Command add_skill_registry_verbs(Command c) {
  c.subcommand(list());
  c.subcommand(with_name("show", "Show one skill's metadata, supporting files, and content preview",
                         "Skill name (frontmatter `name`) or directory name"));
  c.subcommand(validate());
  c.subcommand(sync());
  c.subcommand(install());
  c.subcommand(with_name(
      "uninstall",
      "Uninstall a skill by name. Moves its directory to `archive/disabled-skills/<name>/` (soft delete; "
      "recoverable) and prunes its auto-skill-trigger rows from intent_mappings (priority < 80 only — "
      "user-curated rows at priority >= 80 are left alone)",
      "Skill name (frontmatter `name`)"));
  c.subcommand(cache_actions());
  c.subcommand(audit());
  c.subcommand(import_skill());
  c.subcommand(with_name("fork",
                         "Fork an installed catalog skill into `skills/forks/` for local edits while preserving the "
                         "upstream baseline for future 3-way merges",
                         "Skill name (must already be installed under skills/catalog/<name>/)"));
  c.subcommand(with_name("update",
                         "Pull upstream catalog changes into a forked skill via 3-way merge. Conflicts are written "
                         "into the file with standard merge markers",
                         kForkName));
  c.subcommand(with_name("diff", "Show diff between a fork and its upstream baseline", kForkName));
  return c;
}

// Builds a second level of group: `skill console list` is a verb of console and shares only its
// word with `skill list`.
Command console() {
  // Within this function the local variable hides the list() builder above, so the name below
  // means the console's own command.
  Command list("list");
  list.about("List skill-console skills from gateway.db");
  // Declared on the inner command, so `skill console --json` and `skill list --json` are both
  // refused.
  list.arg(Arg::flag("json").help("Emit machine-readable JSON instead of the default human-readable table"));
  list.arg(Arg::flag("all").help("Include disabled (is_active=0) skills. Default: active only"));

  Command c("console");
  c.about(
      "LLM-created skill console skills (PLAN-SKILL-CONSOLE-LOOP). Distinct from on-disk SKILL.md skills — "
      "these live in gateway.db");
  // Moved because the local is not used again; it has to be complete by now, since later changes
  // to it would not reach the group.
  c.subcommand(std::move(list));
  // Makes a verb mandatory: a bare `skill console` is answered with its help and exit code 2
  // instead of reaching a handler without a verb.
  c.subcommand_required();
  return c;
}

// Declares options that differ in how they behave when left out: the two minimums fall back to a
// default, while for_trajectory stays absent. The tree accepts them in any mix, so --from-drafts
// together with --for-trajectory parses.
Command propose() {
  Command c("propose");
  c.about(
      "Autonomously propose a DRAFT skill from recurring successful tool trajectories (PLAN-SKILL-LEARNING-LOOP "
      "Phase 1B). Drafts are inert until verified + promoted. Reads gateway.db::gateway_tool_trajectories");
  c.arg(Arg::flag("dry_run").help("Show what would be proposed without writing anything"));
  // The default is written as text and arrives as the number 4. I64 is signed and no range is set,
  // so --min-steps=-3 is accepted as -3.
  c.arg(Arg::option("min_steps")
            .type(ValueType::I64)
            .default_value("4")
            .help("Minimum step_count for a trajectory to qualify (or had_workaround)"));
  // Usize refuses negative numbers, so -1 fails in the parser, while 0 passes.
  c.arg(Arg::option("min_recurrence")
            .type(ValueType::Usize)
            .default_value("2")
            .help("Minimum times a tool-chain shape must recur to be proposed"));
  c.arg(Arg::flag("from_drafts").help(
      "PLAN-AUTOMATIONS P2b — instead of mining trajectories, offer the automations the EXISTING autonomous "
      "drafts imply (a draft whose actions.json starts with a list-shaped call becomes a disabled automation). "
      "Their trajectories are already consumed, so the nightly propose never revisits them"));
  // Has no default on purpose of meaning: absent says no trajectory was named, whereas 0 is a
  // value like any other.
  c.arg(Arg::option("for_trajectory")
            .type(ValueType::I64)
            .help("PLAN-SKILL-QUALITY-FIRST step 2 — the per-turn check: is this one trajectory the second real ask "
                  "of its kind? Prints one JSON object (offer | tip | none). Never promotes anything"));
  return c;
}

// Has no --json flag, since JSON is already its one output form; passing --json is refused.
Command mine() {
  Command c("mine");
  c.about(
      "PLAN-SKILL-QUALITY-FIRST step 3 — every self-made skill as JSON (name, state on|waiting|off, triggers), "
      "for \"what skills have you made me?\"");
  return c;
}

// The name is the only thing that must be typed. Actor and reason have defaults, so both always
// hold a text.
Command turn_off() {
  Command c("turn-off");
  c.about("Turn a skill off by name (the existing deprecate, attributed)");
  c.arg(Arg::positional("name").required());
  c.arg(Arg::option("actor").default_value(kDefaultActor));
  // An empty default is still a value: a call without --reason yields "" and not an absent field,
  // and help shows it as [default: ].
  c.arg(Arg::option("reason").default_value(""));
  return c;
}

// Mirrors turn_off without the reason, so --reason is not known to this verb.
Command turn_on() {
  Command c("turn-on");
  c.about("Turn a skill back on: re-verify and promote (attributed)");
  c.arg(Arg::positional("name").required());
  c.arg(Arg::option("actor").default_value(kDefaultActor));
  return c;
}

// The order of the two positionals is the order they are typed in: in `offer-log foo offered`, foo
// is the name and offered the event.
Command offer_log() {
  Command c("offer-log");
  c.about(
      "Record what happened to an in-conversation skill offer (offered | declined | accepted | ignored) in "
      "skill_audit_log");
  c.arg(Arg::positional("name").required());
  // The four words in the about text are not enforced here. Another one, such as "shrugged",
  // parses and is left to the handler.
  c.arg(Arg::positional("event").required());
  c.arg(Arg::option("detail").default_value(""));
  return c;
}

// Adds positions 12 to 17, so it has to run after the twelve registry verbs and before the
// lifecycle verbs for the positions to match SkillCommand.
Command add_skill_proposer_verbs(Command c) {
  c.subcommand(console());
  c.subcommand(propose());
  c.subcommand(mine());
  c.subcommand(turn_off());
  c.subcommand(turn_on());
  c.subcommand(offer_log());
  return c;
}

// The actor always has a value, while the trigger is absent unless a phrase was given, so code
// reading the command can tell that no phrase was chosen.
Command promote() {
  Command c("promote");
  c.about("Promote a verified draft/candidate skill to trusted + active (1D)");
  c.arg(Arg::positional("name").required().help("Skill name"));
  c.arg(Arg::option("actor")
            .default_value(kDefaultActor)
            .help("Who approved it, for the audit log (`user:text` = the person's YES to an offer)"));
  c.arg(Arg::option("trigger").help("A phrase the person chose for it (\"call it daily rundown\")"));
  return c;
}

// Reports unless told to act: without --apply the flag is false, the same convention as
// cache_actions.
Command quality_gate() {
  Command c("quality-gate");
  c.about(
      "PLAN-SKILL-QUALITY-FIRST step 1: re-run every self-made skill that is still on through the real-ask gate. "
      "Reports by default; `--apply` retires (deprecates, never deletes) the ones that fail. Skills you promoted "
      "yourself are never retired");
  c.arg(Arg::flag("apply"));
  return c;
}

Command search_semantic() {
  Command c("search-semantic");
  c.about(
      "Semantic skill retrieval: top-K skills by embedding similarity to a query (PLAN-SKILL-LEARNING-LOOP 1E — "
      "beats Hermes' all-skills-in-prompt bloat)");
  c.arg(Arg::positional("query").required().help("Free-text query"));
  // Only the type limits the number: 0 is accepted, while -1, 1.5 and words are refused before a
  // handler runs. Left out, it is 5.
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("5"));
  return c;
}

// Writing is the default here, as with sync and auto-promote; a preview has to be asked for with
// --dry-run.
Command optimize_routing() {
  Command c("optimize-routing");
  c.about(
      "Routing self-optimization (Phase 3): re-weight autonomous skill trigger priorities from real signal_log "
      "auto-route outcomes — boost succeeders, decay failers. Never touches user-curated (>=80) routes");
  c.arg(Arg::flag("dry_run").help("Show what would change without writing"));
  return c;
}

// The environment variable in the text concerns the scheduler. The tree does not consult it, so
// typing the verb by hand parses either way.
Command auto_promote() {
  Command c("auto-promote");
  c.about(
      "Auto-promote (A5): verify every autonomous draft and promote the ones that pass. Default posture is still "
      "human `promote`; this is for opt-in unattended operation (scheduler registers it only under "
      "ORV_SKILL_AUTO_PROMOTE=1)");
  c.arg(Arg::flag("dry_run").help("Show what would be promoted without writing"));
  return c;
}

Command drafts() {
  Command c("drafts");
  c.about(
      "Show skills awaiting human review (autonomous draft/candidate proposals) with their verify status + the "
      "next command to act on each. Drafts are inert until promoted");
  return c;
}

// The two flags are independent and may be given together; both then arrive as true, and the tree
// gives neither precedence. The environment variable is only mentioned in the texts and not
// checked here.
Command curriculum() {
  Command c("curriculum");
  c.about(
      "Curriculum (Phase 4): mine recurring FAILURE signals into capability gaps and draft practice tasks for "
      "them. Default is mine+queue+report (no execution). `--enqueue` runs pending practice tasks ONLY if "
      "ORV_SKILL_CURRICULUM_AUTORUN=1");
  c.arg(Arg::flag("enqueue").help("Execute pending practice tasks (gated by ORV_SKILL_CURRICULUM_AUTORUN)"));
  c.arg(Arg::flag("dry_run").help("Mine + show gaps without queueing or running anything"));
  return c;
}

// Adds positions 18 to 26, the last nine of the 27 verbs. Verify and deprecate need nothing but a
// name, so they come from with_name, while promote has its own builder for the actor and the
// trigger.
Command add_skill_lifecycle_verbs(Command c) {
  c.subcommand(with_name(
      "verify",
      "Verify a skill's actions.json against the catalog (PLAN-SKILL-LEARNING-LOOP 1C): every step's server.tool "
      "must exist and every {{VAR}} must resolve",
      "Skill name"));
  c.subcommand(promote());
  c.subcommand(with_name("deprecate", "Deprecate a skill: deactivate + remove routing (1D)", "Skill name"));
  c.subcommand(quality_gate());
  c.subcommand(search_semantic());
  c.subcommand(optimize_routing());
  c.subcommand(auto_promote());
  c.subcommand(drafts());
  c.subcommand(curriculum());
  return c;
}

}  // namespace

// Appends every sub-command of `skill`; sets nothing on `skill` itself.
Command add_skill_verbs(Command c) {
  // The calls run from the inside out: registry, then proposer, then lifecycle. Nesting them
  // differently would reorder help and break the match between verb positions and SkillCommand.
  return add_skill_lifecycle_verbs(add_skill_proposer_verbs(add_skill_registry_verbs(std::move(c))));
}

// Entry point for the group, with the same shape as the builders handed to verbs.add: it changes
// the command it receives, and the name and about text come from the caller.
void skill_command(Command& c) {
  // Between the move and the assignment c is only a target to be overwritten. It must not be read
  // before the finished group has been assigned back.
  c = add_skill_verbs(std::move(c));
  c.subcommand_required();
}

}  // namespace orv::cli
