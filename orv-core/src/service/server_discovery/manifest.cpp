// Finding and reading a server's manifest.
#include "server_discovery/manifest.h"

#include <array>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "channel/json_depth.h"
#include "util/json_instances.h"

namespace orv::server_discovery {

namespace {

// The order is the precedence: when a folder holds several of these, the earliest in the list is
// used.
constexpr std::array<std::string_view, 8> kJsonNames = {
    "orv-manifest.json", "orv_manifest.json", "orv.manifest.json", "qo-manifest.json",
    "QO-manifest.json",  "qo_manifest.json",  "QO_manifest.json",  "qo.manifest.json"};
constexpr std::array<std::string_view, 5> kMdNames = {"orv.md", "qo.md", "Qo.md", "orv.MD", "qo.MD"};

template <std::size_t N>
std::optional<std::filesystem::path> first_existing(const std::filesystem::path& folder,
                                                    const std::array<std::string_view, N>& names) {
  for (auto name : names) {
    auto path = folder / std::string(name);
    std::error_code ec;
    (void)std::filesystem::symlink_status(path, ec);
    // symlink_status does not follow links, so a dangling link counts as existing and is returned;
    // apply_folder_manifest then refuses it instead of moving on to another name.
    if (!ec) return path;
  }
  return std::nullopt;
}

using json = nlohmann::json;

std::string type_error(std::string_view where, std::string_view wanted) {
  return fmt::format("invalid type for `{}`: expected {}", where, wanted);
}

// Reads one element of "intents". The index goes into every error, as in "intents[2].keyword", so
// the author of a manifest can find the faulty entry.
Result<ManifestIntentMapping> read_intent(const json& entry, std::size_t index) {
  const std::string where = fmt::format("intents[{}]", index);
  if (!entry.is_object()) return fail(type_error(where, "an object"));
  ManifestIntentMapping out;
  auto keyword = entry.find("keyword");
  if (keyword == entry.end()) return fail(fmt::format("missing field `keyword` in {}", where));
  if (!keyword->is_string()) return fail(type_error(where + ".keyword", "a string"));
  out.keyword = keyword->get<std::string>();
  auto tool = entry.find("tool_name");
  auto alias = entry.find("tool");
  // The two names stand for one field, so giving both is reported as a duplicate even when their
  // values agree.
  if (tool != entry.end() && alias != entry.end()) return fail(fmt::format("duplicate field `tool_name` in {}", where));
  if (tool == entry.end()) tool = alias;
  if (tool == entry.end()) return fail(fmt::format("missing field `tool_name` in {}", where));
  if (!tool->is_string()) return fail(type_error(where + ".tool_name", "a string"));
  out.tool_name = tool->get<std::string>();
  auto priority = entry.find("priority");
  // A missing priority keeps the struct's default of 10. An explicit null is not treated as
  // missing: it is no integer and fails below.
  if (priority != entry.end()) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    bool fits = false;
    // The unsigned case must come first, because the library's is_number_integer is true for
    // unsigned values too. Read as int64, 18446744073709551615 would turn into -1 and pass the
    // range check; here it is compared with 2147483647 and refused. A value such as 10.0 is a
    // float and matches neither branch.
    if (priority->is_number_unsigned()) fits = priority->get<std::uint64_t>() <= static_cast<std::uint64_t>(hi);
    else if (priority->is_number_integer()) {
      auto v = priority->get<std::int64_t>();
      fits = v >= lo && v <= hi;
    }
    if (!fits) return fail(type_error(where + ".priority", "an integer within 32 bits"));
    out.priority = static_cast<std::int32_t>(priority->get<std::int64_t>());
  }
  return out;
}

// Two levels of result: a failure means the member has the wrong type, while success with an empty
// optional means it is missing or null.
Result<std::optional<std::string>> optional_text(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(type_error(key, "a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::optional<std::filesystem::path> find_json_manifest(const std::filesystem::path& folder) {
  return first_existing(folder, kJsonNames);
}

std::optional<std::filesystem::path> find_md_manifest(const std::filesystem::path& folder) {
  return first_existing(folder, kMdNames);
}

Result<QOManifest> parse_manifest(std::string_view text) {
  auto invalid = [](const std::string& why) { return fail(fmt::format("Failed to parse orv manifest: {}", why)); };
  // The parser keeps the last of two equal keys; a member given twice must
  // fail instead, so the keys of every open object are tracked.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    // Returning false would make the parser discard the value just read; this callback only
    // watches.
    return true;
  };
  // The key watch needs the parser's own callback, so the nesting bound that
  // util::parse_json holds is checked here first.
  if (!channel::json_nesting_within(text)) return invalid(std::string(channel::kJsonTooDeep));
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return invalid(e.what());
  }
  // Reported after the parse has finished, so a syntax error anywhere in the text takes precedence
  // over a repeated key.
  if (!duplicate.empty()) return invalid(fmt::format("duplicate field `{}`", duplicate));
  if (!doc.is_object()) return invalid("expected a JSON object");

  QOManifest out;
  auto name = doc.find("server_name");
  if (name == doc.end()) return invalid("missing field `server_name`");
  if (!name->is_string()) return invalid(type_error("server_name", "a string"));
  out.server_name = name->get<std::string>();

  auto version = optional_text(doc, "version");
  if (!version) return invalid(version.error().message());
  out.version = *version;

  auto intents = doc.find("intents");
  if (intents == doc.end()) return invalid("missing field `intents`");
  if (!intents->is_array()) return invalid(type_error("intents", "an array"));
  // The first bad entry fails the whole manifest, so a caller never receives part of the list.
  for (std::size_t i = 0; i < intents->size(); ++i) {
    auto intent = read_intent((*intents)[i], i);
    if (!intent) return invalid(intent.error().message());
    out.intents.push_back(*std::move(intent));
  }

  auto extractors = doc.find("parameter_extractors");
  // Any JSON type is accepted and kept as text here; apply_json_extractors later does nothing when
  // it is not an object.
  if (extractors != doc.end() && !extractors->is_null()) out.parameter_extractors_json = extractors->dump();

  auto reminder = optional_text(doc, "reminder_message");
  if (!reminder) return invalid(reminder.error().message());
  out.reminder_message = *reminder;
  return out;
}

}  // namespace orv::server_discovery
