// Handlers of `oauth-begin` and `oauth-complete`, the two halves of the
// headless authorisation a gateway drives: each answers one compact JSON
// line on standard output, a failure included (then exit 1 and no
// "Error: " line), since a program reads it rather than a person.
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#include "cli/commands/connection.h"
#include "cli/dispatch.h"
#include "cli/stdin_reader.h"
#include "config/json_record.h"
#include "oauth_bridge/two_step.h"
#include "project/output.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::cmd {
namespace {

// What oauth-complete reads: {"code":…,"state":…} (other keys ignored), or
// the two strings as an array.
struct CompleteInput {
  static constexpr std::string_view kName = "CompleteInput";
  std::string code;
  std::string state;
  void fields(auto& f) {
    f.required("code", code);
    f.required("state", state);
  }
};

// The line, standard output flushed, and the process ended with 1.
[[noreturn]] void answer_failure(const nlohmann::ordered_json& line) {
  project::print_line(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  project::flush_stdout();
  std::exit(1);
}

Result<std::string> read_all_stdin() {
  std::promise<Result<std::string>> channel;
  auto text = channel.get_future();
  stdin_reader_thread(std::move(channel));
  return text.get();
}

}  // namespace

orv::Status handle(const OauthBegin& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  auto begun = oauth_bridge::begin_authorization(context.core_db, command.server, command.mcp_url,
                                                 command.redirect_uri, command.client_id, command.client_secret);
  if (!begun) {
    nlohmann::ordered_json line;
    line["error"] = begun.error().message();
    answer_failure(line);
  }
  project::print_line(oauth_bridge::to_json_line(*begun));
  return {};
}

orv::Status handle(const OauthComplete&, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  auto text = read_all_stdin();
  if (!text) return fail(std::move(text.error()));
  auto input = config::json_record::read_text<CompleteInput>(util::trim(*text));
  if (!input) return fail("Failed to parse stdin as JSON: " + input.error().message());
  auto completed = oauth_bridge::authorize_server(context.core_db, input->code, input->state);
  if (!completed) {
    nlohmann::ordered_json line;
    line["error"] = completed.error().message();
    line["success"] = false;
    answer_failure(line);
  }
  project::print_line(oauth_bridge::to_json_line(*completed));
  return {};
}

}  // namespace orv::cli::cmd
