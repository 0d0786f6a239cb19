// Command values of the `conversation` group: looking into the recorded
// conversation sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace conversation_cmd {
// Describes one `conversation` sub-command as a plain value. Each struct in conversation_cmd pairs
// its kName with fields(), which gives a visitor the name and the member itself as an lvalue, so
// one method can serve both filling and reading. ConversationCommand lists the alternatives, and
// Conversation holds one and passes it on through group(). The phase is set once, on Conversation,
// so the sub-commands share it.
struct List {
  static constexpr std::string_view kName = "list";
  std::uint32_t days = 0;
  std::optional<std::string> session_type;
  std::uint32_t limit = 0;
  void fields(auto& f) {
    f("days", days);
    f("session_type", session_type);
    f("limit", limit);
  }
};
struct Show {
  static constexpr std::string_view kName = "show";
  std::string session_id;
  void fields(auto& f) { f("session_id", session_id); }
};
struct Analytics {
  static constexpr std::string_view kName = "analytics";
  std::uint32_t days = 0;
  std::optional<std::string> server;
  void fields(auto& f) {
    f("days", days);
    f("server", server);
  }
};
struct Bottlenecks {
  static constexpr std::string_view kName = "bottlenecks";
  std::uint32_t days = 0;
  // Sixty-four bits wide, unlike the 32-bit day counts; a threshold of 1.5 seconds is held as
  // 1500.
  std::uint64_t threshold = 0;  // milliseconds
  void fields(auto& f) {
    f("days", days);
    f("threshold", threshold);
  }
};
struct Export {
  static constexpr std::string_view kName = "export";
  std::uint32_t days = 0;
  std::string format;  // passed on unchecked; the handler knows the formats
  std::string output;
  void fields(auto& f) {
    f("days", days);
    f("format", format);
    f("output", output);
  }
};
// A freshly built value has dry_run false, so a rehearsal has to be asked for explicitly.
struct Cleanup {
  static constexpr std::string_view kName = "cleanup";
  std::uint32_t keep_days = 0;
  bool dry_run = false;
  void fields(auto& f) {
    f("keep_days", keep_days);
    f("dry_run", dry_run);
  }
};
struct Metrics {
  static constexpr std::string_view kName = "metrics";
  // Absent and empty are different states here: nullopt carries no session, while an engaged empty
  // string is still a given value. SessionMetrics has a plain string instead and cannot express
  // absence.
  std::optional<std::string> session;
  std::uint32_t days = 0;
  std::string metric_type;
  void fields(auto& f) {
    f("session", session);
    f("days", days);
    f("metric_type", metric_type);
  }
};
struct Context {
  static constexpr std::string_view kName = "context";
  std::optional<std::string> entry;
  std::uint32_t limit = 0;
  std::optional<std::string> context_type;
  void fields(auto& f) {
    f("entry", entry);
    f("limit", limit);
    f("context_type", context_type);
  }
};
struct Insights {
  static constexpr std::string_view kName = "insights";
  std::uint32_t days = 0;
  void fields(auto& f) { f("days", days); }
};
struct SessionMetrics {
  static constexpr std::string_view kName = "session-metrics";
  std::string session_id;
  void fields(auto& f) { f("session_id", session_id); }
};
}  // namespace conversation_cmd
using ConversationCommand =
    OneOf<conversation_cmd::List, conversation_cmd::Show, conversation_cmd::Analytics,
          conversation_cmd::Bottlenecks, conversation_cmd::Export, conversation_cmd::Cleanup,
          conversation_cmd::Metrics, conversation_cmd::Context, conversation_cmd::Insights,
          conversation_cmd::SessionMetrics>;

// A new sub-command needs its own struct and also an entry in ConversationCommand; without that
// entry this value cannot hold it.
struct Conversation {
  static constexpr std::string_view kName = "conversation";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  ConversationCommand command;
  void fields(auto& f) { f.group(command); }
};

}  // namespace orv::cli::cmd
