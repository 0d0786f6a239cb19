// The board's records: column readers, row readers, JSON forms and new_id.
#include "board/board_records.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "board/task_types.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"

namespace orv::board {

namespace {

using sqlite::Statement;

// Gives a message such as "Invalid date-time text 'x' at index: 3, name: created_at", with the
// same code SQLite uses for a type mismatch.
Error conversion_error(const Statement& st, int column, std::string_view cause) {
  return Error(fmt::format("{} at index: {}, name: {}", cause, column, st.column_name(column)), SQLITE_MISMATCH);
}

// The type error of a column holding neither of the accepted kinds, in the
// words of the statement's own checked readers.
Error type_error(const Statement& st, int column) {
  // error() is taken without a check, so the reader called must be one that refuses the column's
  // type: the text reader for an integer, the integer reader for the rest. column_optional_real
  // gets here with text or a blob.
  if (st.column_type(column) == SQLITE_INTEGER) return st.read_text(column).error();
  return st.read_int(column).error();
}

// `n` decimal digits of `s` from `pos` as a number; nothing when one is not a digit.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Callers ask for at most four digits, so the int cannot overflow. A sign or a space is no
  // digit: "+5" gives nothing.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// A UTC offset: "Z", or a sign with two-digit hours and optional minutes,
// with or without a colon.
std::optional<std::chrono::minutes> read_offset(std::string_view s) {
  if (s == "Z" || s == "z") return std::chrono::minutes(0);
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  auto h = digits(s, 1, 2);
  if (!h) return std::nullopt;
  int m = 0;
  // What follows the sign and the hours. "+05:30" leaves ":30", then "30", and gives 330 minutes;
  // "+05" leaves nothing and gives 300.
  std::string_view rest = s.substr(3);
  if (!rest.empty() && rest[0] == ':') {
    rest.remove_prefix(1);
    // Needed for "+05:": once the colon is gone the rest is empty, and the block below would skip
    // it and accept the text.
    if (rest.size() != 2) return std::nullopt;
  }
  if (!rest.empty()) {
    // Exactly two characters, so trailing text after the minutes is refused too.
    if (rest.size() != 2) return std::nullopt;
    auto mm = digits(rest, 0, 2);
    if (!mm || *mm > 59) return std::nullopt;
    m = *mm;
  }
  if (*h > 23) return std::nullopt;
  auto off = std::chrono::minutes(*h * 60 + m);
  // The sign covers hours and minutes together: "-05:30" is -330 minutes, not -270.
  return s[0] == '-' ? -off : off;
}

// T is deduced from both arguments, so a field and its reader must agree in type: an optional
// field needs an optional reader, or the code does not compile. On failure the field keeps the
// value it had.
template <class T>
Status take(T& field, Result<T> value) {
  if (!value) return fail(value.error());
  field = std::move(*value);
  return {};
}

// Reads field after field; the first failure is kept and ends the reading.
class FieldReader {
 public:
  FieldReader(const Statement& st, bool by_name) : st_(st), by_name_(by_name) {}

  template <class T, class Read>
  FieldReader& field(T& out, std::string_view name, Read read) {
    // After a failure the remaining calls in the chain do nothing, which lets from_row check once
    // at the end.
    if (!status_) return *this;
    // By position, the order of the field calls is the column order the statement must have. The
    // name is then not compared, so two swapped columns of the same type would go unnoticed.
    int column = next_++;
    // By name, the SELECT may order its columns freely and carry extra ones, but a column that is
    // missing is an error.
    if (by_name_) {
      auto at = column_position(st_, name);
      if (!at) {
        status_ = fail(at.error());
        return *this;
      }
      column = *at;
    } else if (column >= st_.column_count()) {
      status_ = fail(Error(fmt::format("Invalid column index: {}", column), SQLITE_RANGE));
      return *this;
    }
    status_ = take(out, read(st_, column));
    return *this;
  }

  // To be checked before the record is handed out, since a failure leaves the fields from that
  // point on at their defaults.
  Status done() const { return status_; }

 private:
  // A reference and not a copy: the statement must stay on its row while the reader is in use.
  const Statement& st_;
  bool by_name_;
  int next_ = 0;
  Status status_;
};

// Short names for the field lists below. They are function pointers deduced with auto, so the
// functions behind them must not be overloaded.
constexpr auto text = column_text;
constexpr auto opt_text = column_optional_text;
constexpr auto integer = column_int;
constexpr auto opt_integer = column_optional_int;

// An empty optional becomes an explicit null, so the key stays in the object and readers need not
// tell missing from empty.
nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json optional_json(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json optional_json(const std::optional<double>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json optional_json(const std::optional<Instant>& v) {
  return v ? nlohmann::ordered_json(instant_json_text(*v)) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// --- Column readers ---

Result<std::int64_t> column_int(const Statement& st, int column) { return st.read_int(column); }
Result<std::optional<std::int64_t>> column_optional_int(const Statement& st, int column) {
  return st.read_optional_int(column);
}
Result<std::string> column_text(const Statement& st, int column) { return st.read_text(column); }
Result<std::optional<std::string>> column_optional_text(const Statement& st, int column) {
  return st.read_optional_text(column);
}

// NULL counts as 0, but a value of the wrong type is still an error.
Result<std::int64_t> column_int_or_zero(const Statement& st, int column) {
  auto v = st.read_optional_int(column);
  if (!v) return fail(v.error());
  return v->value_or(0);
}

// SQLite types belong to values and not to columns, so a real amount may be stored as an integer:
// 5 is read as 5.0. Text is refused and not converted.
Result<std::optional<double>> column_optional_real(const Statement& st, int column) {
  switch (st.column_type(column)) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_FLOAT: return std::optional<double>(st.column_double(column));
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(st.column_int(column)));
    default: return fail(type_error(st, column));
  }
}

Result<double> column_real(const Statement& st, int column) {
  // NULL is turned away first, with the integer reader's own error. That is what makes the double
  // dereference below valid, since column_optional_real gives an empty value for NULL and for
  // nothing else.
  if (st.column_type(column) == SQLITE_NULL) return fail(st.read_int(column).error());
  auto v = column_optional_real(st, column);
  if (!v) return fail(v.error());
  return **v;
}

Result<double> column_real_or_zero(const Statement& st, int column) {
  auto v = column_optional_real(st, column);
  if (!v) return fail(v.error());
  return v->value_or(0.0);
}

Result<std::optional<Instant>> column_optional_instant(const Statement& st, int column) {
  auto t = st.read_optional_text(column);
  if (!t) return fail(t.error());
  // NULL means no time and succeeds; text that is present but unreadable is an error and is not
  // passed off as NULL.
  if (!*t) return std::optional<Instant>();
  auto at = parse_instant(**t);
  if (!at) return fail(conversion_error(st, column, fmt::format("Invalid date-time text '{}'", **t)));
  return std::optional<Instant>(*at);
}

Result<Instant> column_instant(const Statement& st, int column) {
  auto t = st.read_text(column);
  if (!t) return fail(t.error());
  auto at = parse_instant(*t);
  if (!at) return fail(conversion_error(st, column, fmt::format("Invalid date-time text '{}'", *t)));
  return *at;
}

// Compares the exact name, case included, and takes the leftmost match, which matters when a join
// yields the same name twice. The search runs again for each field read by name.
Result<int> column_position(const Statement& st, std::string_view name) {
  for (int i = 0, n = st.column_count(); i < n; ++i) {
    if (st.column_name(i) == name) return i;
  }
  return fail(Error(fmt::format("Invalid column name: {}", name), SQLITE_RANGE));
}

// Accepts "YYYY-MM-DD HH:MM:SS" with a space or a T, then an optional fraction and an optional
// offset. SQLite's CURRENT_TIMESTAMP writes the short form in UTC, so a text without an offset is
// taken as UTC. Anything else gives nothing.
std::optional<Instant> parse_instant(std::string_view s) {
  using namespace std::chrono;
  // When character 10 is not a T, a space is expected, so other separators fail the next test. The
  // size is checked before the character is read.
  const char sep = (s.size() >= 11 && s[10] == 'T') ? 'T' : ' ';
  // The length test comes first and covers the fixed positions read after it.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  // A leap second written as 60 is refused, as is hour 24.
  if (!y || !mo || !d || !h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // Catches dates whose digits are fine but which do not exist, such as 2023-02-29 or month 13.
  if (!date.ok()) return std::nullopt;

  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    // Moves past the point and remembers where the digits begin, so that their number can be
    // counted.
    std::size_t start = ++pos;
    std::int64_t value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) value = value * 10 + (s[pos++] - '0');
    const std::size_t n = pos - start;
    // A point without digits is refused, and so is a tenth digit, since it would be finer than a
    // nanosecond.
    if (n == 0 || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return std::nullopt;
    // Scales to nanoseconds by the number of digits read: ".5" gives value 5 and n = 1, and eight
    // more factors of ten make 500000000.
    for (std::size_t i = n; i < 9; ++i) value *= 10;
    fraction = nanoseconds(value);
  }
  minutes offset{0};
  if (pos < s.size()) {
    // Whatever is left must be an offset as a whole, so a trailing space or word makes the text
    // invalid.
    auto off = read_offset(s.substr(pos));
    if (!off) return std::nullopt;
    offset = *off;
  }
  // The offset is subtracted because local time is UTC plus offset: "2024-01-01 02:00:00+02:00" is
  // midnight UTC.
  return Instant(sys_days(date)) + hours(*h) + minutes(*mi) + seconds(*sec) + fraction - offset;
}

std::string instant_json_text(Instant at) {
  // The clock's own duration may be coarser than Instant's, in which case the cast drops the finer
  // digits.
  std::string text = user_time::rfc3339_utc_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
  constexpr std::string_view kUtc = "+00:00";
  // Shortens a "+00:00" at the end to "Z"; a text with another ending stays as it is.
  if (text.ends_with(kUtc)) text.replace(text.size() - kUtc.size(), kUtc.size(), "Z");
  return text;
}

// Appends eight hex digits to the prefix, so "t_" gives ids of ten characters. Whether the id is
// already taken is not looked up here.
std::string new_id(std::string_view prefix) {
  std::array<unsigned char, 4> bytes{};
  // RAND_bytes reports success with 1, and failure with 0 or a negative number, so the test must
  // be against 1 and not against zero.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // OpenSSL's generator seeds itself from the operating system; if even
    // that fails there is nothing sound to fall back to.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(prefix);
  for (unsigned char b : bytes) {
    // High half first, so a byte below 16 keeps its leading zero: 0x0a becomes "0a" and the length
    // stays fixed.
    id += kHex[b >> 4];
    id += kHex[b & 0x0f];
  }
  return id;
}

// --- Row readers ---

Result<Task> Task::from_row(const Statement& st) {
  Task t;
  // Read by name, so the query may list the columns in any order but must return every one named
  // here. A new field needs its line here and in to_json.
  FieldReader r(st, /*by_name=*/true);
  // The status is kept as the stored text and not checked against known values. NULL is read as 0
  // for consecutive_failures and budget_soft_warned, while the other numbers that may be NULL stay
  // empty.
  r.field(t.id, "id", text)
      .field(t.board_id, "board_id", text)
      .field(t.tenant_id, "tenant_id", text)
      .field(t.title, "title", text)
      .field(t.body, "body", opt_text)
      .field(t.status, "status", text)
      .field(t.assignee, "assignee", opt_text)
      .field(t.assignee_principal_id, "assignee_principal_id", opt_text)
      .field(t.priority, "priority", integer)
      .field(t.skills_json, "skills_json", opt_text)
      .field(t.workspace, "workspace", text)
      .field(t.current_run_id, "current_run_id", opt_text)
      .field(t.claim_lock, "claim_lock", opt_text)
      .field(t.claim_expires_at, "claim_expires_at", column_optional_instant)
      .field(t.worker_pid, "worker_pid", opt_integer)
      .field(t.max_runtime_seconds, "max_runtime_seconds", opt_integer)
      .field(t.max_retries, "max_retries", opt_integer)
      .field(t.consecutive_failures, "consecutive_failures", column_int_or_zero)
      .field(t.last_heartbeat_at, "last_heartbeat_at", column_optional_instant)
      .field(t.last_failure_error, "last_failure_error", opt_text)
      .field(t.idempotency_key, "idempotency_key", opt_text)
      .field(t.model_override, "model_override", opt_text)
      .field(t.created_by_principal_id, "created_by_principal_id", opt_text)
      .field(t.created_at, "created_at", column_instant)
      .field(t.updated_at, "updated_at", column_instant)
      .field(t.source_conversation_id, "source_conversation_id", opt_text)
      .field(t.source_channel, "source_channel", opt_text)
      .field(t.workflow_template_id, "workflow_template_id", opt_text)
      .field(t.current_step_key, "current_step_key", opt_text)
      .field(t.requires_approval_on, "requires_approval_on", opt_text)
      .field(t.budget_usd_cap, "budget_usd_cap", column_optional_real)
      .field(t.budget_usd_soft_cap, "budget_usd_soft_cap", column_optional_real)
      .field(t.budget_tokens_cap, "budget_tokens_cap", opt_integer)
      .field(t.budget_runtime_seconds_cap, "budget_runtime_seconds_cap", opt_integer)
      .field(t.budget_soft_warned, "budget_soft_warned", column_int_or_zero);
  // Without this check a half-filled task would be returned as if it had been read.
  if (auto s = r.done(); !s) return fail(s.error());
  return t;
}

Result<TaskRun> TaskRun::from_row(const Statement& st) {
  TaskRun run;
  FieldReader r(st, /*by_name=*/true);
  // NULL in tokens_used and usd_spent becomes zero, so sums over runs need no special case;
  // ended_at and outcome keep NULL as empty.
  r.field(run.id, "id", text)
      .field(run.task_id, "task_id", text)
      .field(run.attempt_no, "attempt_no", integer)
      .field(run.profile, "profile", opt_text)
      .field(run.step_key, "step_key", opt_text)
      .field(run.worker_pid, "worker_pid", opt_integer)
      .field(run.started_at, "started_at", column_instant)
      .field(run.ended_at, "ended_at", column_optional_instant)
      .field(run.outcome, "outcome", opt_text)
      .field(run.summary, "summary", opt_text)
      .field(run.metadata_json, "metadata_json", opt_text)
      .field(run.error, "error", opt_text)
      .field(run.tokens_used, "tokens_used", column_int_or_zero)
      .field(run.usd_spent, "usd_spent", column_real_or_zero)
      .field(run.log_path, "log_path", opt_text);
  if (auto s = r.done(); !s) return fail(s.error());
  return run;
}

Result<BoardTemplate> BoardTemplate::from_row(const Statement& st) {
  BoardTemplate t;
  FieldReader r(st, /*by_name=*/true);
  // stages_json is required and passed on as raw text; malformed JSON in it is not noticed here.
  r.field(t.id, "id", text)
      .field(t.name, "name", text)
      .field(t.version, "version", text)
      .field(t.description, "description", opt_text)
      .field(t.stages_json, "stages_json", text)
      .field(t.created_by_principal_id, "created_by_principal_id", opt_text)
      .field(t.created_at, "created_at", column_instant)
      .field(t.archived_at, "archived_at", column_optional_instant);
  if (auto s = r.done(); !s) return fail(s.error());
  return t;
}

Result<TaskEvent> TaskEvent::from_row(const Statement& st) {
  TaskEvent e;
  // Read by position: the query must select the columns in exactly the order of the calls below,
  // starting with id.
  FieldReader r(st, /*by_name=*/false);
  r.field(e.id, "id", integer)
      .field(e.task_id, "task_id", text)
      .field(e.run_id, "run_id", opt_text)
      .field(e.kind, "kind", text)
      .field(e.payload_json, "payload_json", opt_text)
      .field(e.actor, "actor", opt_text)
      .field(e.created_at, "created_at", column_instant);
  if (auto s = r.done(); !s) return fail(s.error());
  return e;
}

Result<TaskComment> TaskComment::from_row(const Statement& st) {
  TaskComment c;
  // By position, in the order that list_comments selects. A column added in one place must be
  // added at the same place in the other.
  FieldReader r(st, /*by_name=*/false);
  r.field(c.id, "id", integer)
      .field(c.task_id, "task_id", text)
      .field(c.body, "body", text)
      .field(c.author_principal_id, "author_principal_id", opt_text)
      .field(c.author_label, "author_label", opt_text)
      .field(c.in_reply_to, "in_reply_to", opt_integer)
      .field(c.created_at, "created_at", column_instant);
  if (auto s = r.done(); !s) return fail(s.error());
  return c;
}

Result<TaskSummary> TaskSummary::from_row(const Statement& st) {
  TaskSummary t;
  // By position, with tenant_id and workspace after priority, unlike the order in Task::from_row.
  FieldReader r(st, /*by_name=*/false);
  r.field(t.id, "id", text)
      .field(t.board_id, "board_id", text)
      .field(t.title, "title", text)
      .field(t.status, "status", text)
      .field(t.assignee, "assignee", opt_text)
      .field(t.priority, "priority", integer)
      .field(t.tenant_id, "tenant_id", text)
      .field(t.workspace, "workspace", text)
      .field(t.current_step_key, "current_step_key", opt_text)
      .field(t.created_at, "created_at", column_instant)
      .field(t.updated_at, "updated_at", column_instant);
  if (auto s = r.done(); !s) return fail(s.error());
  return t;
}

// --- JSON forms ---

nlohmann::ordered_json to_json(const Task& t) {
  // Starts as an empty object and not as null. An ordered_json writes its keys in the order they
  // are assigned, so moving a line below changes the output text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  j["board_id"] = t.board_id;
  j["tenant_id"] = t.tenant_id;
  j["title"] = t.title;
  j["body"] = optional_json(t.body);
  j["status"] = t.status;
  j["assignee"] = optional_json(t.assignee);
  j["assignee_principal_id"] = optional_json(t.assignee_principal_id);
  j["priority"] = t.priority;
  // Goes out as a JSON string and is not parsed: a stored ["a"] appears quoted and escaped, and
  // the receiver has to parse it a second time.
  j["skills_json"] = optional_json(t.skills_json);
  j["workspace"] = t.workspace;
  j["current_run_id"] = optional_json(t.current_run_id);
  j["claim_lock"] = optional_json(t.claim_lock);
  j["claim_expires_at"] = optional_json(t.claim_expires_at);
  j["worker_pid"] = optional_json(t.worker_pid);
  j["max_runtime_seconds"] = optional_json(t.max_runtime_seconds);
  j["max_retries"] = optional_json(t.max_retries);
  j["consecutive_failures"] = t.consecutive_failures;
  j["last_heartbeat_at"] = optional_json(t.last_heartbeat_at);
  j["last_failure_error"] = optional_json(t.last_failure_error);
  j["idempotency_key"] = optional_json(t.idempotency_key);
  j["model_override"] = optional_json(t.model_override);
  j["created_by_principal_id"] = optional_json(t.created_by_principal_id);
  // Required times go straight to text; the optional ones above pass through optional_json, which
  // uses the same format or null.
  j["created_at"] = instant_json_text(t.created_at);
  j["updated_at"] = instant_json_text(t.updated_at);
  j["source_conversation_id"] = optional_json(t.source_conversation_id);
  j["source_channel"] = optional_json(t.source_channel);
  j["workflow_template_id"] = optional_json(t.workflow_template_id);
  j["current_step_key"] = optional_json(t.current_step_key);
  j["requires_approval_on"] = optional_json(t.requires_approval_on);
  j["budget_usd_cap"] = optional_json(t.budget_usd_cap);
  j["budget_usd_soft_cap"] = optional_json(t.budget_usd_soft_cap);
  j["budget_tokens_cap"] = optional_json(t.budget_tokens_cap);
  j["budget_runtime_seconds_cap"] = optional_json(t.budget_runtime_seconds_cap);
  j["budget_soft_warned"] = t.budget_soft_warned;
  return j;
}

nlohmann::ordered_json to_json(const TaskRun& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = r.id;
  j["task_id"] = r.task_id;
  j["attempt_no"] = r.attempt_no;
  j["profile"] = optional_json(r.profile);
  j["step_key"] = optional_json(r.step_key);
  j["worker_pid"] = optional_json(r.worker_pid);
  j["started_at"] = instant_json_text(r.started_at);
  // Null for a run that has no end time, and the key is still written.
  j["ended_at"] = optional_json(r.ended_at);
  j["outcome"] = optional_json(r.outcome);
  j["summary"] = optional_json(r.summary);
  // Stored JSON text, sent as a string like skills_json of a task.
  j["metadata_json"] = optional_json(r.metadata_json);
  j["error"] = optional_json(r.error);
  j["tokens_used"] = r.tokens_used;
  j["usd_spent"] = r.usd_spent;
  j["log_path"] = optional_json(r.log_path);
  return j;
}

nlohmann::ordered_json to_json(const BoardTemplate& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["version"] = t.version;
  j["description"] = optional_json(t.description);
  // A string holding JSON and not a nested array or object, just as it was read from the row.
  j["stages_json"] = t.stages_json;
  j["created_by_principal_id"] = optional_json(t.created_by_principal_id);
  j["created_at"] = instant_json_text(t.created_at);
  j["archived_at"] = optional_json(t.archived_at);
  return j;
}

nlohmann::ordered_json to_json(const TaskEvent& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = e.id;
  j["task_id"] = e.task_id;
  j["run_id"] = optional_json(e.run_id);
  j["kind"] = e.kind;
  // The payload stays a string, so an event's {"status":"ready"} arrives escaped inside the outer
  // object.
  j["payload_json"] = optional_json(e.payload_json);
  j["actor"] = optional_json(e.actor);
  j["created_at"] = instant_json_text(e.created_at);
  return j;
}

nlohmann::ordered_json to_json(const TaskComment& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = c.id;
  j["task_id"] = c.task_id;
  j["body"] = c.body;
  j["author_principal_id"] = optional_json(c.author_principal_id);
  j["author_label"] = optional_json(c.author_label);
  // Null marks a comment that answers no other; otherwise it is the id of the comment replied to.
  j["in_reply_to"] = optional_json(c.in_reply_to);
  j["created_at"] = instant_json_text(c.created_at);
  return j;
}

nlohmann::ordered_json to_json(const TaskSummary& t) {
  // The keys follow the column order of TaskSummary::from_row, and the body and the budget fields
  // of a full task are left out.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  j["board_id"] = t.board_id;
  j["title"] = t.title;
  j["status"] = t.status;
  j["assignee"] = optional_json(t.assignee);
  j["priority"] = t.priority;
  j["tenant_id"] = t.tenant_id;
  j["workspace"] = t.workspace;
  j["current_step_key"] = optional_json(t.current_step_key);
  j["created_at"] = instant_json_text(t.created_at);
  j["updated_at"] = instant_json_text(t.updated_at);
  return j;
}

nlohmann::ordered_json to_json(const TaskSearchHit& h) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = h.id;
  j["title"] = h.title;
  j["status"] = h.status;
  j["assignee"] = optional_json(h.assignee);
  j["priority"] = h.priority;
  // Null when the hit has no snippet, while the score is written for every hit.
  j["body_snippet"] = optional_json(h.body_snippet);
  j["score"] = h.score;
  return j;
}

}  // namespace orv::board
