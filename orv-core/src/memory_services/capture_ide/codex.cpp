// The Codex step of the capture pass: JSON-lines session files read from
// their watermark, complete lines only, one gateway conversation per session.
#include "capture_ide/codex.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "capture_ide/gateway_tables.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::capture_ide {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUuidBytes = 36;

bool uuid_tail(std::string_view tail) {
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return tail[8] == '-';
}

// Preambles Codex writes as user messages: the environment, an aborted turn,
// the instruction file. Not something the person said.
bool is_preamble(std::string_view text) {
  std::string_view lead = util::trim(text);
  if (!lead.empty()) lead = text.substr(static_cast<std::size_t>(lead.data() - text.data()));
  for (std::string_view p :
       {"<environment_context>", "<turn_aborted>", "# AGENTS.md instructions for"}) {
    if (lead.starts_with(p)) return true;
  }
  return false;
}

// A turn and where its line lies in the file.
struct LineTurn {
  CapturedTurn turn;
  std::size_t line_start;
};

}  // namespace

std::string codex_session_id(const fs::path& file) {
  std::string stem = file.stem().string();
  if (!util::is_valid_utf8(stem)) return {};
  if (stem.size() >= kUuidBytes &&
      uuid_tail(std::string_view(stem).substr(stem.size() - kUuidBytes))) {
    return stem.substr(stem.size() - kUuidBytes);
  }
  return stem;
}

std::optional<CapturedTurn> codex_line_turn(std::string_view line) {
  std::string_view trimmed = util::trim(line);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = util::parse_json(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto payload = parsed->find("payload");
  if (payload == parsed->end() || !payload->is_object()) return std::nullopt;
  auto type = payload->find("type");
  auto role = payload->find("role");
  auto content = payload->find("content");
  if (type == payload->end() || !type->is_string() || *type != "message") return std::nullopt;
  if (role == payload->end() || !role->is_string() || (*role != "user" && *role != "assistant"))
    return std::nullopt;
  if (content == payload->end() || !content->is_array()) return std::nullopt;

  std::vector<std::string> texts;
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    auto text = item.find("text");
    if (text != item.end() && text->is_string()) texts.push_back(text->get<std::string>());
  }
  if (texts.empty()) return std::nullopt;
  const std::string role_text = role->get<std::string>();
  if (role_text == "user" && std::all_of(texts.begin(), texts.end(), is_preamble))
    return std::nullopt;

  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) joined += '\n';
    joined += texts[i];
  }
  std::string_view body = util::trim(joined);
  if (body.size() < 8 || is_noise_turn(body)) return std::nullopt;
  std::optional<std::string> timestamp;
  if (auto ts = parsed->find("timestamp"); ts != parsed->end() && ts->is_string())
    timestamp = ts->get<std::string>();
  return CapturedTurn{role_text, std::string(body), std::move(timestamp)};
}

Status capture_codex(CaptureWrites& writes, std::uint64_t max_turns, CaptureStats& stats) {
  auto home = home_folder();
  if (!home) return {};
  for (const fs::path& file : jsonl_files_any_depth(*home / ".codex" / "sessions")) {
    const std::string session = codex_session_id(file);
    const std::string key = fmt::format("capture_ide:codex:{}:bytes", store_id(file));
    const std::uint64_t stored = unsigned_mark(writes.mark(key));
    std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(stored, SIZE_MAX));

    auto read = util::read_file(file);
    ++stats.stores_scanned;
    if (!read || !util::is_valid_utf8(*read)) continue;
    const std::string& text = *read;
    if (offset >= text.size()) {
      ++stats.skipped_up_to_date;
      continue;
    }
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
      ++offset;

    // Only lines ended by a line feed: one still being written waits.
    const std::size_t last_feed = text.rfind('\n');
    const std::size_t complete_end =
        last_feed == std::string::npos || last_feed < offset ? offset : last_feed + 1;
    if (complete_end == offset) {
      ++stats.skipped_up_to_date;
      continue;
    }

    std::vector<LineTurn> found;
    std::string_view rest = std::string_view(text).substr(offset, complete_end - offset);
    while (!rest.empty()) {
      const std::size_t line_start = complete_end - rest.size();
      if (auto turn = codex_line_turn(util::next_line(rest)))
        found.push_back({std::move(*turn), line_start});
    }

    const std::size_t kept =
        static_cast<std::size_t>(std::min<std::uint64_t>(max_turns, found.size()));
    auto has_role = [&](std::string_view role) {
      return std::any_of(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept),
                         [&](const LineTurn& t) { return t.turn.role == role; });
    };
    if (found.empty() || kept < 2 || !has_role("user") || !has_role("assistant")) {
      // Lines that carry no turn are passed over for good; turns wait for
      // their answer (or for a pass that may take more of them).
      const std::size_t mark = found.empty() ? complete_end : found.front().line_start;
      if (mark > offset)
        if (auto set = writes.set_mark(key, std::to_string(mark)); !set) return set;
      ++stats.skipped_up_to_date;
      continue;
    }

    std::vector<CapturedTurn> turns;
    turns.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) turns.push_back(found[i].turn);
    const std::size_t mark = kept < found.size() ? found[kept].line_start : complete_end;

    std::optional<std::string> project;
    if (auto cwd = session_cwd(text))
      project = project_id_for_folder(writes.paths().project_folder, *cwd);
    if (auto added = writes.add({.source = "codex",
                                 .conversation_key = session,
                                 .title = "Codex · " + name_prefix(session, 8),
                                 .turns = std::move(turns),
                                 .project_id = std::move(project),
                                 .marks = {{key, std::to_string(mark)}},
                                 .label = "codex " + session});
        !added)
      return added;
  }
  return {};
}

}  // namespace orv::capture_ide
