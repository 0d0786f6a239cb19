// Fuzz target: arbitrary bytes as an assistant's scheduled reply, judged by
// the report check (with and without a required headline), scanned for fact
// anchors and cut to its summary line. Beyond the sanitizers' checks it holds
// the promises of each: a verdict is either ok with a headline or not ok with
// a "not a report: " error; a headline under the heading rule stays within
// 240 characters; the anchors are sorted, unique, non-empty pieces of the
// reply; and every call gives the same answer twice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reply_check.h"
#include "scheduler/heartbeat_state.h"
#include "scheduler/report_check.h"
#include "text/fact_anchors.h"
#include "util/text.h"

namespace {

namespace sch = orv::scheduler;
using orv::fuzz::broken;

void check_verdict(std::string_view reply, bool require_headline) {
  const sch::ReportCheck v = sch::check_report(reply, require_headline);
  if (v.ok) {
    if (!v.headline) broken("ok without a headline", reply);
    if (v.error) broken("ok with an error", reply);
    if (orv::util::is_valid_utf8(*v.headline) && orv::util::utf8_length(*v.headline) > 240)
      broken("headline past 240 characters", reply);
  } else {
    if (!v.error || !v.error->starts_with("not a report: ")) broken("error text", reply);
    if (v.headline) broken("a failed check with a headline", reply);
  }
  const sch::ReportCheck again = sch::check_report(reply, require_headline);
  if (again.ok != v.ok || again.error != v.error || again.headline != v.headline)
    broken("check_report not repeatable", reply);
  if (require_headline && v.ok) {
    const sch::ReportCheck lenient = sch::check_report(reply, false);
    if (!lenient.ok || lenient.headline != v.headline) broken("lenient check disagrees", reply);
  }
}

void check_anchors(std::string_view reply) {
  const auto anchors = orv::text::fact_anchors(reply);
  if (!std::is_sorted(anchors.begin(), anchors.end())) broken("anchors not sorted", reply);
  if (std::adjacent_find(anchors.begin(), anchors.end()) != anchors.end())
    broken("anchor repeated", reply);
  for (const auto& a : anchors) {
    if (a.empty()) broken("empty anchor", reply);
    if (reply.find(a) == std::string_view::npos) broken("anchor not in the reply", a);
  }
  if (orv::text::fact_anchors(reply) != anchors) broken("fact_anchors not repeatable", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  check_verdict(reply, true);
  check_verdict(reply, false);
  check_anchors(reply);
  if (sch::summary_line(reply) != sch::summary_line(reply)) broken("summary_line not repeatable", reply);
  return 0;
}
