// Handler of `routing-feedback`: teaches the semantic router that a query
// belongs to a server's tool, stored as a learned intent embedding.
#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "brain_loader/loader.h"
#include "cli/commands/routing.h"
#include "cli/dispatch.h"
#include "db/database.h"
#include "memory/embeddings.h"
#include "project/output.h"
#include "util/env.h"

namespace orv::cli {

namespace routing_feedback {

// The query's embedding as a "user_feedback" row of the tool.
Status store(brain_loader::BrainLoader& loader, std::string_view query, std::string_view server,
             std::string_view tool) {
  auto vector = memory::embeddings::embed_single(query);
  if (!vector) return fail(std::move(vector).error());
  if (auto stored = loader.db()->insert_intent_embedding(server, tool, "user_feedback", query, *vector); !stored)
    return fail(fmt::format("Failed to store routing feedback: {}", stored.error().chain()));
  if (env::get("DEBUG").has_value())
    project::print_error_text(fmt::format("\U0001F9E0 [Feedback] Stored routing feedback: \"{}\" \u2192 {}::{}\n",
                                          query, server, tool));
  return {};
}

}  // namespace routing_feedback

namespace cmd {

orv::Status handle(const RoutingFeedback& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  Status stored = [&] {
    auto loader = brain_loader::BrainLoader::new_(context.core_db, context.root.path, context.pool);
    return routing_feedback::store(*loader, command.query, command.server, command.tool);
  }();
  if (!stored) {
    // The line is the command's whole answer; no "Error: " line follows it.
    project::flush_stdout();
    project::print_error_text(fmt::format("Failed to store feedback: {}\n", stored.error().chain()));
    std::exit(1);
  }
  project::print_line(
      fmt::format("Stored routing feedback: \"{}\" -> {}::{}", command.query, command.server, command.tool));
  return {};
}

}  // namespace cmd

}  // namespace orv::cli
