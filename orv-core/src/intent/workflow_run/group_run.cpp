// The group runner. One scheduler, in the calling thread, hands out the
// lanes and window slots in the order branches ask for them; each call runs
// on a thread of its own and reports back, and the scheduler settles a
// branch on its answer or on its deadline, whichever it sees first (the
// answer is looked at before the deadline).
#include "workflow_run/group_run.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "config/json_record.h"
#include "mcp_server/own_tool.h"
#include "project/output.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/json.h"
#include "util/text.h"
#include "workflow_run/tool_step.h"

namespace orv::graph_group {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Steps are matched to this name byte for byte, so "ORV-CORE" counts as an outside server and goes
// through the step call.
constexpr std::string_view kOwnServer = "orv-core";
constexpr std::uint64_t kDefaultWidth = 4;
constexpr std::uint64_t kDefaultTimeoutMs = 120000;
constexpr std::size_t kErrorChars = 300;

// Truncates towards zero, so 1.9 ms gives 1 and anything under a millisecond gives 0. The clamp is
// needed because a negative count cast to an unsigned type would wrap to a huge number.
std::uint64_t whole_ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The index is zero-based and is the step's place in the group, so a nameless third step is
// "step_2". Parsing checks these same labels for duplicates, and the scheduler reports them as
// result ids.
std::string label_of(const GroupStep& step, std::size_t index) {
  return step.id ? *step.id : fmt::format("step_{}", index);
}

// The text of the first element of "content" that has a string "text".
std::optional<std::string> first_content_text(const json& value) {
  const auto content = value.find("content");
  if (content == value.end() || !content->is_array()) return std::nullopt;
  // Elements that are not objects, or whose "text" is missing or not a string, are passed over.
  // [{"type":"image"},{"text":"boom"}] gives "boom", and a list with nothing usable gives none.
  for (const json& item : *content) {
    if (!item.is_object()) continue;
    const auto text = item.find("text");
    if (text != item.end() && text->is_string()) return text->get<std::string>();
  }
  return std::nullopt;
}

// One branch of a run as the scheduler sees it.
struct Branch {
  // A branch moves one way through these. Waiting covers both the lane queue and the slot queue,
  // Calling means it holds a lane and a slot, and Settled means both are given back and a late
  // answer is ignored.
  enum class Phase { Waiting, Calling, Settled };
  const GroupStep* step = nullptr;
  std::uint64_t timeout_ms = 0;
  Clock::time_point call_start{};
  // Empty until the call starts, and still empty afterwards when the limit is too large for the
  // clock to express.
  std::optional<Clock::time_point> deadline;
  Phase phase = Phase::Waiting;
  BranchResult result;
};

// How long past a branch's deadline its abandoned call may still run.
constexpr std::chrono::milliseconds kTransportGrace{1000};

// What the call threads hand back; guarded by its mutex.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable wake;
  // Pairs a branch's index with its outcome, since answers arrive in the order calls end, not in
  // step order.
  std::deque<std::pair<std::size_t, CallOutcome>> answers;
  // Abandoned calls are counted too, which is how the run knows that no thread will touch the
  // scheduler any more.
  std::size_t running = 0;  // call threads that have not reported yet
};

// Runs on the call's own thread and turns both roads into one CallOutcome. `limit` reaches only
// the outside road: an in-process tool gets no limit and runs to its end, even after its branch
// has been settled as timed out.
CallOutcome run_call(const GroupRoad& road, const OwnTool* own, const GroupStep& step, json arguments,
                     std::optional<std::chrono::milliseconds> limit) {
  CallOutcome out;
  if (step.server == kOwnServer) {
    // Covers both a missing loader and a loader that returned an empty function; calling an empty
    // std::function would throw.
    if (own == nullptr || !*own) {
      out.kind = CallOutcome::Kind::Error;
      out.text = "orv-core step without a loader";
      return out;
    }
    auto answer = (*own)(step.tool, arguments);
    if (!answer) {
      out.kind = CallOutcome::Kind::Error;
      out.text = answer.error().chain();
      return out;
    }
    // Kind stays at its default, Value. A tool that reports its own failure through "isError" also
    // comes out as a Value here, and settle_branch sorts that out.
    out.value = std::move(*answer);
    return out;
  }
  auto answer = workflow::call_step_tool(road.database, road.pool, step.server, step.tool, arguments,
                                         road.project_root, limit);
  if (!answer) {
    out.kind = CallOutcome::Kind::Error;
    out.text = std::move(answer.error());
    return out;
  }
  out.value = std::move(answer->result);
  return out;
}

// The run of one group: the lanes, the window and the branches.
class Scheduler {
 public:
  // Keeps references to `road` and pointers into `spec.steps`, so both must outlive the scheduler
  // and the steps must not be moved or resized. `width` must be at least 1, which resolve_width
  // ensures: with no slot to hand out, no call would start and run() would wait without end.
  Scheduler(const GroupSpec& spec, std::uint64_t width, std::uint64_t default_timeout, const GroupRoad& road,
            const OwnTool* own)
      : road_(road), own_(own), free_slots_(width), start_(Clock::now()) {
    // Sized once and not resized later, because references to branches are held across nested
    // calls and call threads index into this vector.
    branches_.resize(spec.steps.size());
    for (std::size_t i = 0; i < spec.steps.size(); ++i) {
      const GroupStep& step = spec.steps[i];
      Branch& b = branches_[i];
      b.step = &step;
      b.timeout_ms = step.timeout_ms ? *step.timeout_ms : default_timeout;
      b.result.id = label_of(step, i);
      b.result.server = step.server;
      b.result.tool = step.tool;
      b.result.on_fail = step.on_fail;
      // Steps with the same server share one lane, so a repeated name leaves the existing lane in
      // place.
      lanes_.try_emplace(step.server);
    }
  }

  // After a normal run the list is already empty. This matters when run() leaves by an exception:
  // destroying a joinable std::thread ends the program, and the threads still use the mailbox,
  // which is alive until this body is done.
  ~Scheduler() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  std::vector<BranchResult> run() {
    // The mutex is held for the whole run except while waiting on `wake`. The lane, slot and
    // branch bookkeeping below therefore runs with it held, and call threads can report only
    // during those waits.
    std::unique_lock lock(mail_.mutex);
    // Every branch asks for its lane at once, in the order of the steps.
    for (std::size_t i = 0; i < branches_.size(); ++i) ask_lane(i);
    while (settled_ < branches_.size()) {
      // Worked out anew on each pass, since settling a branch may start others with nearer
      // deadlines. Without a deadline the wait ends on an answer alone.
      const auto next = earliest_deadline();
      if (mail_.answers.empty()) {
        if (next)
          mail_.wake.wait_until(lock, *next, [&] { return !mail_.answers.empty(); });
        else
          mail_.wake.wait(lock, [&] { return !mail_.answers.empty(); });
      }
      // Answers first, then deadlines: an answer that came by the deadline counts.
      while (!mail_.answers.empty()) {
        // Moved out before the pop, which destroys the front element.
        auto [index, outcome] = std::move(mail_.answers.front());
        mail_.answers.pop_front();
        // A branch already settled as timed out has given its lane and slot back, so its late
        // answer is dropped. Settling it again would release both twice and count the branch
        // twice.
        if (branches_[index].phase == Branch::Phase::Calling) settle(index, outcome);
      }
      // Read once for the whole sweep. Settling a branch can start another one further along, and
      // that one is then judged against a time taken before it started.
      const auto now = Clock::now();
      for (std::size_t i = 0; i < branches_.size(); ++i) {
        Branch& b = branches_[i];
        if (b.phase == Branch::Phase::Calling && b.deadline && *b.deadline <= now)
          settle(i, CallOutcome{CallOutcome::Kind::TimedOut, {}, {}});
      }
    }
    // An abandoned call keeps its thread until its own transport ends it;
    // the run hands back nothing the threads still use.
    mail_.wake.wait(lock, [&] { return mail_.running == 0; });
    // Each thread has reported by now and has nothing left but to return, so the joins are short.
    lock.unlock();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::vector<BranchResult> out;
    out.reserve(branches_.size());
    // Built from the branches, so the results follow the steps and not the order in which calls
    // ended.
    for (Branch& b : branches_) out.push_back(std::move(b.result));
    return out;
  }

  Clock::time_point start() const { return start_; }

 private:
  // A lane stays busy while it passes from one branch to the next, so a non-empty queue implies
  // `busy`.
  struct Lane {
    bool busy = false;
    std::deque<std::size_t> queue;
  };

  // Waiting branches have no deadline yet: time spent queueing does not use up a branch's limit.
  std::optional<Clock::time_point> earliest_deadline() const {
    std::optional<Clock::time_point> out;
    for (const Branch& b : branches_)
      if (b.phase == Branch::Phase::Calling && b.deadline && (!out || *b.deadline < *out)) out = b.deadline;
    return out;
  }

  void ask_lane(std::size_t i) {
    Lane& lane = lanes_[branches_[i].step->server];
    if (lane.busy) {
      lane.queue.push_back(i);
      return;
    }
    // The lane is taken before a slot is sure. A branch queued for a slot therefore already blocks
    // later branches on its server, which keeps a server's calls in step order.
    lane.busy = true;
    ask_slot(i);
  }

  void ask_slot(std::size_t i) {
    // Checking the queue as well as the count keeps slots first come, first served: a newcomer
    // cannot pass a branch that is already waiting.
    if (free_slots_ > 0 && slot_queue_.empty()) {
      --free_slots_;
      start_call(i);
    } else {
      slot_queue_.push_back(i);
    }
  }

  // The slot goes back first, then the lane, so a branch that takes the
  // lane asks for a slot behind those already waiting.
  void release(std::size_t i) {
    // The slot goes straight to the next in line without touching `free_slots_`. With width 1 and
    // steps A and B on one server and C on another, A's end starts C, then B gets the lane and
    // queues for the slot, so the order is A, C, B.
    if (!slot_queue_.empty()) {
      const std::size_t next = slot_queue_.front();
      slot_queue_.pop_front();
      start_call(next);
    } else {
      ++free_slots_;
    }
    Lane& lane = lanes_[branches_[i].step->server];
    if (!lane.queue.empty()) {
      const std::size_t next = lane.queue.front();
      lane.queue.pop_front();
      ask_slot(next);
    } else {
      lane.busy = false;
    }
  }

  // The branch must hold its lane and a slot, and the mailbox mutex must be held. Either a thread
  // is started that will report later, or the branch is settled on the spot.
  void start_call(std::size_t i) {
    Branch& b = branches_[i];
    b.phase = Branch::Phase::Calling;
    b.call_start = Clock::now();
    // Counts from the scheduler's creation to the start of the call, so it includes time spent
    // waiting for a window slot as well as for the lane.
    b.result.lane_wait_ms = whole_ms(b.call_start - start_);
    // A limit too far off for the clock means no deadline.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - b.call_start);
    // Comparing before adding avoids overflowing the time point. A limit of 0 passes the test and
    // gives a deadline equal to the start, so the branch times out unless its answer is already
    // there when the scheduler looks.
    if (b.timeout_ms < static_cast<std::uint64_t>(room.count()))
      b.deadline = b.call_start + std::chrono::milliseconds(b.timeout_ms);
    // Only null is replaced, so text or an array given as arguments goes to the tool unchanged.
    json arguments = b.step->args.is_null() ? json::object() : b.step->args;
    // The transport ends an abandoned call a little after the branch's own
    // deadline, so the scheduler always settles it as a time-out first and
    // the thread does not outlive it by the tool's stored limit.
    std::optional<std::chrono::milliseconds> limit;
    // A limit of 2000 ms lets the transport run for 3000 ms. Without a deadline no limit is
    // passed.
    if (b.deadline) limit = std::chrono::milliseconds(b.timeout_ms) + kTransportGrace;
    try {
      // The thread reads the branch's `step`, which does not change after construction, and leaves
      // its phase and result to the scheduler. `mutable` lets the arguments be moved out of the
      // capture.
      threads_.emplace_back([this, i, limit, arguments = std::move(arguments)]() mutable {
        CallOutcome outcome;
        // An exception leaving a thread's function would end the program. Catching everything also
        // makes sure the report below is sent, without which `running` would not reach 0 and the
        // run would not return.
        try {
          outcome = run_call(road_, own_, *branches_[i].step, std::move(arguments), limit);
        } catch (...) {
          outcome.kind = CallOutcome::Kind::ThreadFailed;
          outcome.text = util::exception_message(std::current_exception());
        }
        std::lock_guard guard(mail_.mutex);
        mail_.answers.emplace_back(i, std::move(outcome));
        --mail_.running;
        mail_.wake.notify_all();
      });
      // Safe from a race with the thread's decrement although it comes after the start: the mutex
      // is held here, so the thread cannot report until the scheduler next waits.
      ++mail_.running;
    } catch (const std::exception& error) {
      // No thread exists to report, so the branch is settled here. This can nest, because settling
      // releases the slot and lane and may start the next call from inside this one.
      settle(i, CallOutcome{CallOutcome::Kind::ThreadFailed, {}, error.what()});
    }
  }

  // Must be called once per branch, in phase Calling and with the mutex held. The elapsed time
  // runs up to the moment the scheduler settles the branch, not to the moment its tool finished.
  void settle(std::size_t i, const CallOutcome& outcome) {
    Branch& b = branches_[i];
    b.result.elapsed_ms = whole_ms(Clock::now() - b.call_start);
    settle_branch(outcome, b.timeout_ms, b.result);
    // The branch is fully closed and counted before its slot and lane go on, since release may
    // start and even settle other branches before it returns.
    b.phase = Branch::Phase::Settled;
    ++settled_;
    release(i);
  }

  const GroupRoad& road_;
  const OwnTool* own_;
  std::vector<Branch> branches_;
  std::map<std::string, Lane> lanes_;
  std::uint64_t free_slots_;
  std::deque<std::size_t> slot_queue_;
  std::size_t settled_ = 0;
  Clock::time_point start_;
  Mailbox mail_;
  std::vector<std::thread> threads_;
};

}  // namespace

// The first parse serves to tell bad JSON from a wrong shape and to choose between the two forms;
// the typed reader then reads the same trimmed text.
Result<GroupSpec> parse_group_spec(std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return fail(R"(empty group spec — expected {"steps":[…]} or [ … ])");
  auto value = util::parse_json(trimmed);
  if (!value) return fail("group spec is not valid JSON: " + value.error().message());
  GroupSpec spec;
  if (value->is_array()) {
    auto steps = config::json_record::read_text<std::vector<GroupStep>>(trimmed);
    if (!steps) return fail("group spec array is not a list of steps: " + steps.error().message());
    spec.steps = std::move(*steps);
  } else {
    // Anything but an array comes here, so a bare number such as 5 is refused by the typed reader
    // as a malformed object.
    auto read = config::json_record::read_text<GroupSpec>(trimmed);
    if (!read) return fail("group spec object is malformed: " + read.error().message());
    spec = std::move(*read);
  }
  if (spec.steps.empty()) return fail("group spec has no steps");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < spec.steps.size(); ++i) {
    // Generated labels are checked along with written ones: an explicit "step_1" on the first step
    // clashes with a nameless second step.
    std::string label = label_of(spec.steps[i], i);
    if (!seen.insert(label).second)
      return fail(fmt::format("duplicate step id '{}' — join counts would be ambiguous", label));
  }
  return spec;
}

// An unset, unreadable, zero or too large value looks the same to the caller, which then falls
// back to its built-in default without a message.
std::optional<std::uint64_t> env_positive(const char* name) {
  const auto value = env::get(name);
  if (!value) return std::nullopt;
  const auto number = util::parse_u64(util::trim(*value));
  if (!number || *number == 0) return std::nullopt;
  return number;
}

// A zero from the caller or the group means one at a time and does not fall through to the next
// source. The environment needs no such clamp because env_positive already refuses 0.
std::uint64_t resolve_width(std::optional<std::uint64_t> override_width, const GroupSpec& spec) {
  if (override_width) return std::max<std::uint64_t>(*override_width, 1);
  if (spec.width) return std::max<std::uint64_t>(*spec.width, 1);
  return env_positive("ORV_GRAPH_WIDTH").value_or(kDefaultWidth);
}

std::uint64_t default_timeout_ms() { return env_positive("ORV_GRAPH_STEP_TIMEOUT_MS").value_or(kDefaultTimeoutMs); }

void settle_branch(const CallOutcome& outcome, std::uint64_t timeout_ms, BranchResult& branch) {
  // Cleared first because the paths below set only what applies to them; an old error would
  // otherwise survive on a branch that ends Ok.
  branch.result.reset();
  branch.error.reset();
  switch (outcome.kind) {
    case CallOutcome::Kind::Error:
      branch.state = BranchState::Failed;
      branch.error = outcome.text;
      return;
    case CallOutcome::Kind::TimedOut:
      branch.state = BranchState::Timeout;
      branch.error = fmt::format("timed out after {}ms", timeout_ms);
      return;
    case CallOutcome::Kind::ThreadFailed:
      branch.state = BranchState::Failed;
      branch.error = "branch thread failed: " + outcome.text;
      return;
    case CallOutcome::Kind::Value:
      break;
  }
  const json& value = outcome.value;
  // Only a boolean true counts as failure, so the string "true" leaves the branch Ok. The contains
  // check must come first, as indexing a const object by a missing key is undefined.
  const bool is_error = value.is_object() && value.contains("isError") && value["isError"].is_boolean() &&
                        value["isError"].get<bool>();
  // Kept even when the tool reports an error, so the caller can still see the full answer beside
  // the shortened error text.
  branch.result = value;
  if (!is_error) {
    branch.state = BranchState::Ok;
    return;
  }
  branch.state = BranchState::Failed;
  const auto text = first_content_text(value);
  branch.error = text ? util::first_chars(*text, kErrorChars) : std::string("the tool reported an error");
}

Result<GroupOutcome> run_group_steps(const GroupSpec& spec, std::optional<std::uint64_t> width_override,
                                     const GroupRoad& road) {
  // Taken before the loader is asked, so the total time includes getting the in-process tools
  // ready.
  const auto run_start = Clock::now();
  const std::uint64_t width = resolve_width(width_override, spec);
  const std::uint64_t timeout = default_timeout_ms();

  std::optional<OwnTool> own;
  const bool wants_own =
      std::any_of(spec.steps.begin(), spec.steps.end(), [](const GroupStep& s) { return s.server == kOwnServer; });
  // With no loader the run goes on with a null tool, and just the in-process branches fail, in
  // run_call.
  if (wants_own && road.own_tools) {
    auto made = road.own_tools();
    if (!made) return fail(std::move(made.error()));
    own = std::move(*made);
  }

  // `own` is declared earlier and so outlives the scheduler, whose threads call through this
  // pointer.
  Scheduler scheduler(spec, width, timeout, road, own ? &*own : nullptr);
  GroupOutcome outcome;
  outcome.results = scheduler.run();
  outcome.group = spec.group;
  outcome.width = width;
  outcome.expected = spec.steps.size();
  outcome.settled = outcome.results.size();
  outcome.ok = static_cast<std::uint64_t>(std::count_if(outcome.results.begin(), outcome.results.end(),
                                                        [](const BranchResult& r) { return r.state == BranchState::Ok; }));
  outcome.failed = outcome.settled - outcome.ok;
  // A server is listed once one of its branches shows a wait of at least a whole millisecond;
  // shorter waits were truncated to 0. The set removes repeats and sorts the names.
  std::set<std::string> waited;
  for (const BranchResult& r : outcome.results)
    if (r.lane_wait_ms != 0) waited.insert(r.server);
  outcome.serialized_servers.assign(waited.begin(), waited.end());
  outcome.elapsed_ms = whole_ms(Clock::now() - run_start);
  return outcome;
}

nlohmann::ordered_json outcome_json(const GroupOutcome& outcome) {
  // ordered_json keeps keys in the order they are added, so moving a line here changes the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (outcome.group) out["group"] = *outcome.group;
  out["width"] = outcome.width;
  out["expected"] = outcome.expected;
  out["settled"] = outcome.settled;
  out["ok"] = outcome.ok;
  out["failed"] = outcome.failed;
  out["elapsed_ms"] = outcome.elapsed_ms;
  out["serialized_servers"] = outcome.serialized_servers;
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const BranchResult& r : outcome.results) results.push_back(branch_result_json(r));
  out["results"] = std::move(results);
  return out;
}

std::string run_group(const GroupOutcome& outcome) {
  std::string out = fmt::format("{} ({} branches, {} at a time)\n", outcome.group.value_or("together"),
                                outcome.expected, outcome.width);
  for (const BranchResult& r : outcome.results) {
    const bool ok = r.state == BranchState::Ok;
    const std::string tail = ok ? std::string() : " — " + r.error.value_or("failed");
    out += fmt::format("  {} {}  {}·{}  {}ms{}\n", ok ? "✓" : "✗", r.id, r.server, r.tool, r.elapsed_ms, tail);
  }
  out += fmt::format("Join: {}/{} settled\n", outcome.ok, outcome.expected);
  if (!outcome.serialized_servers.empty())
    out += fmt::format("ⓘ same server — one at a time: {}\n", fmt::join(outcome.serialized_servers, ", "));
  return out;
}

std::string state_json(BranchState state) { return std::string(name_of(state)); }

// Plain json sorts its keys, so the order of assignment does not matter here. The tool's result is
// left out; the record holds states, times and errors.
std::vector<nlohmann::json> branch_json(const std::vector<BranchResult>& results) {
  std::vector<json> out;
  out.reserve(results.size());
  for (const BranchResult& r : results) {
    json item = json::object();
    item["id"] = r.id;
    item["server"] = r.server;
    item["tool"] = r.tool;
    item["state"] = state_json(r.state);
    item["elapsed_ms"] = r.elapsed_ms;
    item["lane_wait_ms"] = r.lane_wait_ms;
    item["error"] = r.error ? json(*r.error) : json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

std::filesystem::path runs_dir(const std::filesystem::path& project_root) {
  return project_root / ".orv" / "workspace" / "runs";
}

void write_run_record(const std::filesystem::path& project_root, std::string_view run_id, std::string_view skill,
                      const GroupOutcome& outcome, bool finished) {
  const std::filesystem::path dir = runs_dir(project_root);
  std::error_code ec;
  // The error_code form reports failure without throwing. A folder that already exists is no
  // error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    project::print_error_text(fmt::format("[GraphRun] cannot create {}: {}\n", util::path_text(dir), ec.message()));
    return;
  }
  std::string name;
  // Explicit ASCII ranges do not depend on the locale. Separators and dots are dropped, so
  // "run_1:2/3" becomes "run_123" and stays a single file name; the record itself keeps the id as
  // given.
  for (const char c : run_id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      name += c;
  const std::filesystem::path file = dir / (name + ".json");

  json record = json::object();
  record["branches"] = branch_json(outcome.results);
  record["counts"] = json{{"expected", outcome.expected},
                          {"failed", outcome.failed},
                          {"ok", outcome.ok},
                          {"settled", outcome.settled}};
  record["elapsed_ms"] = outcome.elapsed_ms;
  record["finished"] = finished;
  record["group"] = outcome.group ? json(*outcome.group) : json(nullptr);
  record["run_id"] = std::string(run_id);
  record["serialized_servers"] = outcome.serialized_servers;
  record["skill"] = std::string(skill);
  record["surface"] = "cli";
  record["width"] = outcome.width;
  // Tool errors may hold bytes that are not valid UTF-8, on which dump throws by default. With
  // `replace` they become replacement characters and the record is still written.
  const std::string text = record.dump(2, ' ', false, json::error_handler_t::replace);
  if (auto written = util::write_file_atomically(file, text); !written)
    project::print_error_text(
        fmt::format("[GraphRun] cannot write {}: {}\n", util::path_text(file), written.error().chain()));
}

std::function<Result<OwnTool>()> in_process_tools(db::DatabasePtr core, std::filesystem::path memory_db) {
  // Two layers: the outer function is the loader and the inner one the tool it hands out. The
  // inner one copies the captures, so the loader can be called again, and its shared pointer keeps
  // the database alive as long as the tool exists.
  return [core = std::move(core), memory_db = std::move(memory_db)]() -> Result<OwnTool> {
    return OwnTool([core, memory_db](std::string_view tool, const nlohmann::json& arguments)
                       -> Result<nlohmann::json> {
      auto result = mcp_server::run_own_tool(core, memory_db, tool, arguments);
      if (!result) return fail(result.error());
      // An error and an empty answer mean different things: the first is a failed call, the second
      // that no tool has this name.
      if (!result->has_value()) return fail(fmt::format("Unknown tool: {}", tool));
      return std::move(**result);
    });
  };
}

}  // namespace orv::graph_group
