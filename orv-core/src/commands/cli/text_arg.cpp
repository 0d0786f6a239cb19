#include "cli/text_arg.h"

#include <future>

#include "cli/stdin_reader.h"
#include "user_time/time_text.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cli {

Result<std::string> read_text_arg(std::string_view argument) {
  if (util::trim(argument) == "-") {
    std::promise<Result<std::string>> channel;
    auto text = channel.get_future();
    stdin_reader_thread(std::move(channel));  // on this thread: the caller waits for the end anyway
    return text.get();
  }
  auto text = util::read_file(std::filesystem::path(std::string(argument)));
  if (!text) return text;
  if (!util::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::optional<std::string> format_next_run(std::optional<user_time::UtcDateTime> at,
                                           const user_time::UserZone& zone) {
  if (!at) return std::nullopt;
  if (zone.kind() == user_time::UserZone::Kind::kNamed && zone.name() == "UTC")
    return user_time::format_local(user_time::as_local(*at), "%a %Y-%m-%d %H:%M") + " UTC";
  return user_time::format_local(zone.to_local(*at), "%a %Y-%m-%d %H:%M");
}

}  // namespace orv::cli
