// The handlers of the `board` verbs, one per verb, each taking the verb's
// parsed options. Every handler opens the store itself (open_board), does
// its work and prints; an error becomes the command's "Error: " line.
#pragma once

#include "cli/commands/board.h"
#include "util/error.h"

namespace orv::cli::board {

namespace verb = cmd::board_cmd;

// Creating, listing and looking at tasks (tasks_verbs.cpp).
Status create(const verb::Create& options);
Status list(const verb::List& options);
Status show(const verb::Show& options);
Status search(const verb::Search& options);
Status runs(const verb::Runs& options);

// Changing a task's state (state_verbs.cpp) and completing it
// (complete_verb.cpp).
Status assign(const verb::Assign& options);
Status link(const verb::Link& options);
Status unlink(const verb::Unlink& options);
Status comment(const verb::Comment& options);
Status block(const verb::Block& options);
Status unblock(const verb::Unblock& options);
Status archive(const verb::Archive& options);
Status heartbeat(const verb::Heartbeat& options);
Status complete(const verb::Complete& options);

// Budgets and spend (budget_verbs.cpp), workflow templates
// (templates_verbs.cpp).
Status budget(const verb::Budget& options);
Status run_spend(const verb::RunSpend& options);
Status templates(const verb::Templates& options);

// Approvals and notification subscriptions (approval_verbs.cpp).
Status approve(const verb::Approve& options);
Status deny(const verb::Deny& options);
Status pending(const verb::Pending& options);
Status gate_set(const verb::GateSet& options);
Status notify_subscribe(const verb::NotifySubscribe& options);
Status notify_list(const verb::NotifyList& options);
Status notify_unsubscribe(const verb::NotifyUnsubscribe& options);

// Plain questions about the board (ask_verb.cpp).
Status ask(const verb::Ask& options);

// The dispatcher's and the notifier's verbs (dispatch_verbs.cpp): one
// dispatcher tick, one notifier pass, the dispatcher's switches and today's
// starts, and the assignees' loads.
Status dispatch(const verb::Dispatch& options);
Status notifier(const verb::Notifier& options);
Status status(const verb::Status& options);
Status assignees(const verb::Assignees& options);

// What a worker would be given for a task (context_verb.cpp).
Status context(const verb::Context& options);

// Tasks made by one Claude call: a plan document decomposed into tasks
// (plan_verb.cpp) and a triage task specified (specify_verb.cpp).
Status plan(const verb::Plan& options);
Status specify(const verb::Specify& options);

}  // namespace orv::cli::board
