// Row decoders of the core file's list queries.
#include "db/rows_core.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <bit>
#include <charconv>
#include <limits>

#include "db/rows.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

// Decodes the current row of a list query into a record, one decoder per row shape. The decoders
// are built on the column readers, which check storage class, UTF-8 and integer range and return
// an error instead of converting. The first failing read ends its decoder, so the order of reads
// decides which error a row with several bad columns reports. Embeddings are rebuilt from packed
// bytes, either into a new vector or into a buffer the caller reuses. None of the decoders steps
// the statement; the caller's walk does.
std::string_view storage_class_name(const Statement& st, int column) {
  switch (st.column_type(column)) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Error type_error(const Statement& st, int column, std::string_view storage) {
  return Error(fmt::format("Invalid column type {} at index: {}, name: {}", storage, column,
                           st.column_name(column)),
               SQLITE_MISMATCH);
}

// A member holding JSON text, or `fallback` when it is NULL or not JSON.
nlohmann::json parsed_or(const std::optional<std::string>& text, nlohmann::json fallback) {
  // An empty optional stands for SQL NULL and takes the fallback, as does text that fails to parse
  // below. Text that parses is kept whatever its JSON type, so "42" gives a number.
  if (!text) return fallback;
  auto parsed = util::parse_json(*text);
  return parsed ? *std::move(parsed) : fallback;
}

// SQL NULL becomes JSON null, so the member is still present in the object instead of being left
// out.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

Result<std::int64_t> read_integer_column(const Statement& st, int column) {
  // The class must be exactly INTEGER: a REAL is refused even when its value is whole, such as
  // 3.0.
  if (st.column_type(column) != SQLITE_INTEGER) return fail(type_error(st, column, storage_class_name(st, column)));
  return st.column_int(column);
}

Result<std::int32_t> read_small_integer_column(const Statement& st, int column) {
  auto value = read_integer_column(st, column);
  if (!value) return fail(value.error());
  // The range is checked on the 64-bit value, before the cast. 4294967296 is 2^32, and narrowing
  // it would give 0, so an oversized flag would pass for a cleared one. Both limits themselves are
  // accepted.
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max())
    return fail(
        Error(fmt::format("Integer {} out of range at index {}", *value, column), SQLITE_RANGE));
  return static_cast<std::int32_t>(*value);
}

// The check is shared with the readable-rows readers, so a wrong class is reported here without
// naming the class found, unlike in the integer and BLOB readers.
Result<std::string> read_text_column(const Statement& st, int column) {
  return read_text(st, column);
}

Result<std::optional<std::string>> read_optional_text_column(const Statement& st, int column) {
  return read_optional_text(st, column);
}

// The string serves as a byte container. No UTF-8 check is made, since packed floats need not form
// valid text.
Result<std::string> read_bytes_column(const Statement& st, int column) {
  if (st.column_type(column) != SQLITE_BLOB) return fail(type_error(st, column, storage_class_name(st, column)));
  return st.column_text(column);
}

void decode_embedding_into(std::span<const std::byte> bytes, std::vector<float>& out) {
  // Integer division drops an incomplete tail: 10 bytes give 2 floats, 3 bytes give none.
  // Shrinking a vector keeps its capacity, so a reused buffer allocates only when a row needs more
  // room than it has.
  out.resize(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
    // Joining the bytes by shifts makes the result independent of the host's byte order and of the
    // alignment of the data. Bytes 00 00 80 3F become 0x3F800000, which is 1.0f. Each byte is
    // widened to unsigned before its shift, because a top byte of 0x80 or more shifted by 24 as an
    // int would reach the sign bit.
    const std::uint32_t bits =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    // The bit pattern is reinterpreted; an ordinary cast would convert the integer's numeric value
    // instead.
    out[i] = std::bit_cast<float>(bits);
  }
}

std::vector<float> decode_embedding(std::string_view bytes) {
  std::vector<float> out;
  decode_embedding_into(std::as_bytes(std::span(bytes.data(), bytes.size())), out);
  return out;
}

// Reads one column into `var`; a failing read is the row's error.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

Result<std::string> decode_text_row(const Statement& st) { return read_text_column(st, 0); }

Result<IntentMappingRow> decode_intent_mapping_row(const Statement& st) {
  // Each ORV_READ returns from the decoder when its read fails, so the dereferences in the return
  // statement are reached only with values present.
  ORV_READ(keyword, read_text_column, 0);
  ORV_READ(server, read_text_column, 1);
  ORV_READ(tool, read_text_column, 2);
  ORV_READ(priority, read_small_integer_column, 3);
  return IntentMappingRow{std::move(*keyword), std::move(*server), std::move(*tool), *priority};
}

Result<UserMessageRow> decode_user_message_row(const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(turn, read_text_column, 1);
  ORV_READ(conversation, read_text_column, 2);
  ORV_READ(source, read_text_column, 3);
  ORV_READ(at, read_text_column, 4);
  // The payload is the one column here that may be NULL; it then stays an empty optional, distinct
  // from an empty text.
  ORV_READ(payload, read_optional_text_column, 5);
  return UserMessageRow{*id,
                        std::move(*turn),
                        std::move(*conversation),
                        std::move(*source),
                        std::move(*at),
                        std::move(*payload)};
}

Result<ZoneTaskRow> decode_zone_task_row(const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(schedule, read_text_column, 1);
  ORV_READ(type, read_text_column, 2);
  return ZoneTaskRow{*id, std::move(*schedule), std::move(*type)};
}

Result<DueTaskRow> decode_due_task_row(const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(payload_type, read_text_column, 2);
  ORV_READ(payload, read_text_column, 3);
  return DueTaskRow{*id, std::move(*name), std::move(*payload_type), std::move(*payload)};
}

// Nothing is copied except the floats. The returned span points into `floats`, so that vector must
// outlive the view, and decoding another row into it changes what an earlier view shows.
Result<IntentEmbeddingView> read_intent_embedding(const Statement& st, std::vector<float>& floats) {
  // The vector's column is checked first.
  auto blob = st.read_blob(3);
  if (!blob) return fail(std::move(blob).error());
  auto server = st.read_text_view(0);
  if (!server) return fail(std::move(server).error());
  auto tool = st.read_text_view(1);
  if (!tool) return fail(std::move(tool).error());
  auto source = st.read_text_view(2);
  if (!source) return fail(std::move(source).error());
  // Decoding waits until all four columns have been read, so a failing row leaves the caller's
  // buffer as it was.
  decode_embedding_into(*blob, floats);
  return IntentEmbeddingView{*server, *tool, *source, floats};
}

// Gives a walk a way to keep a row beyond its visit: the texts and the floats get their own
// storage.
IntentEmbedding owned(const IntentEmbeddingView& row) {
  return IntentEmbedding{std::string(row.server_name), std::string(row.tool_name), std::string(row.source_text),
                         std::vector<float>(row.embedding.begin(), row.embedding.end())};
}

Result<IntentEmbedding> decode_intent_embedding(const Statement& st) {
  std::vector<float> floats;
  auto row = read_intent_embedding(st, floats);
  if (!row) return fail(std::move(row).error());
  // The copy is made while the local `floats` is still alive; returning the view itself would
  // leave its span dangling.
  return owned(*row);
}

Result<HookRecord> decode_hook_record(const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(event, read_text_column, 2);
  ORV_READ(matcher_type, read_optional_text_column, 3);
  ORV_READ(matcher_value, read_optional_text_column, 4);
  ORV_READ(hook_type, read_text_column, 5);
  ORV_READ(command, read_text_column, 6);
  ORV_READ(config, read_optional_text_column, 7);
  ORV_READ(priority, read_small_integer_column, 8);
  // The flag stays a number and is not reduced to true or false, so a stored 2 comes back as 2.
  ORV_READ(enabled, read_small_integer_column, 9);
  return HookRecord{*id,
                    std::move(*name),
                    std::move(*event),
                    std::move(*matcher_type),
                    std::move(*matcher_value),
                    std::move(*hook_type),
                    std::move(*command),
                    std::move(*config),
                    *priority,
                    *enabled};
}

Result<TextPairRow> decode_text_pair_row(const Statement& st) {
  ORV_READ(first, read_text_column, 0);
  ORV_READ(second, read_text_column, 1);
  return TextPairRow{std::move(*first), std::move(*second)};
}

Result<ScheduledTaskRow> decode_scheduled_task_row(const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(schedule, read_text_column, 2);
  ORV_READ(type, read_text_column, 3);
  ORV_READ(payload, read_text_column, 4);
  ORV_READ(enabled, read_small_integer_column, 5);
  ORV_READ(one_shot, read_small_integer_column, 6);
  // Both run times may be NULL, and the row is still kept with empty optionals.
  ORV_READ(next_run, read_optional_text_column, 7);
  ORV_READ(last_run, read_optional_text_column, 8);
  return ScheduledTaskRow{
      *id,      std::move(*name), std::move(*schedule), std::move(*type),    std::move(*payload),
      *enabled, *one_shot,        std::move(*next_run), std::move(*last_run)};
}

Result<ListedTaskRow> decode_listed_task_row(const Statement& st) {
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(name, read_text_column, 1);
  ORV_READ(schedule, read_text_column, 2);
  ORV_READ(type, read_text_column, 3);
  ORV_READ(zone, read_optional_text_column, 4);
  ORV_READ(next_run, read_optional_text_column, 5);
  return ListedTaskRow{*id,
                       std::move(*name),
                       std::move(*schedule),
                       std::move(*type),
                       std::move(*zone),
                       std::move(*next_run)};
}

Result<SkillEmbeddingRow> decode_skill_embedding_row(const Statement& st) {
  // Column 2 is read ahead of columns 0 and 1, so a row with a bad embedding and a bad name
  // reports the embedding.
  ORV_READ(blob, read_bytes_column, 2);
  ORV_READ(name, read_text_column, 0);
  ORV_READ(source, read_text_column, 1);
  // Decoding cannot reject the bytes: an empty BLOB gives an empty vector and the row stays in the
  // list.
  return SkillEmbeddingRow{std::move(*name), std::move(*source), decode_embedding(*blob)};
}

Result<nlohmann::json> decode_open_loop(const Statement& st) {
  // The two JSON columns are read before the id, so a row with a wrong class in both `ref` and
  // `id` reports `ref`.
  ORV_READ(ref, read_optional_text_column, 2);
  ORV_READ(snoozes, read_optional_text_column, 9);
  ORV_READ(id, read_integer_column, 0);
  ORV_READ(kind, read_text_column, 1);
  ORV_READ(source_turn, read_optional_text_column, 3);
  ORV_READ(host_opened, read_text_column, 4);
  ORV_READ(opened_at, read_text_column, 5);
  ORV_READ(due_at, read_optional_text_column, 6);
  ORV_READ(closed_at, read_optional_text_column, 7);
  ORV_READ(closed_by, read_optional_text_column, 8);
  // A plain nlohmann object keeps its members sorted by name, so the order of these assignments
  // does not show in the output.
  nlohmann::json loop = nlohmann::json::object();
  loop["id"] = *id;
  loop["kind"] = std::move(*kind);
  // Text that is not JSON, such as a bare sentence, becomes null here and cannot be told from a
  // NULL column.
  loop["ref"] = parsed_or(*ref, nullptr);
  loop["source_turn"] = text_or_null(*source_turn);
  loop["host_opened"] = std::move(*host_opened);
  loop["opened_at"] = std::move(*opened_at);
  loop["due_at"] = text_or_null(*due_at);
  loop["closed_at"] = text_or_null(*closed_at);
  loop["closed_by"] = text_or_null(*closed_by);
  // The empty array replaces only NULL or unparsable text. A stored object is passed on as an
  // object, so users of this member cannot count on an array.
  loop["snoozes"] = parsed_or(*snoozes, nlohmann::json::array());
  return loop;
}

#undef ORV_READ

}  // namespace orv::db
