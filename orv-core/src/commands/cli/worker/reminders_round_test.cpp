// The worker's safety-reminders round over a real pass: a fresh core file,
// the chat gateway stand-in answering /chat/reminders-ahead, and the lines
// the round writes while the answers fail, repeat and recover.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/worker/background_tasks.h"
#include "safety_reminders/safety_reminders.h"
#include "support/chat_gateway_standin.h"
#include "support/core_db.h"
#include "support/scoped_env.h"

namespace orv::worker {
namespace {

using testing::ChatAnswer;

class RemindersRound : public testing::CoreDbTest {};

TEST_F(RemindersRound, AFailingGatewayIsReportedOnceThenTheRecovery) {
  testing::ChatGatewayStandin standin;
  testing::EnvGuard env;
  env.set("ORV_GATEWAY_URL", standin.base_url().c_str());
  env.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
  standin.script("/chat/reminders-ahead",
                 {ChatAnswer::json("{}", 503), ChatAnswer::json("{}", 503),
                  ChatAnswer::json("{}", 503), ChatAnswer::json("{}", 200),
                  ChatAnswer::json("{}", 200)});
  const std::function<Status()> pass = [&]() -> Status {
    auto sent = safety_reminders::push_reminders_ahead(*db_, dir_.path());
    if (!sent) return fail(sent.error());
    return {};
  };
  HandOverRounds rounds;
  std::vector<std::string> lines;
  const LineSink sink = [&](std::string_view line) { lines.emplace_back(line); };
  for (int i = 0; i < 5; ++i) rounds.round(pass, sink);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[qo worker] safety reminders: not handed over: gateway "
                       "/chat/reminders-ahead answered 503 Service Unavailable",
                       "[qo worker] safety reminders: handed over again",
                   }));
  EXPECT_EQ(standin.requests("/chat/reminders-ahead").size(), 5u);
}

}  // namespace
}  // namespace orv::worker
