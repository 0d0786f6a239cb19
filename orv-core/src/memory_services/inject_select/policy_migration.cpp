// The in-place text edit that lifts "capture:ide:" out of scope_deny, and
// the re-read that refuses any edit doing more than that.
#include "inject_select/policy_migration.h"

#include <re2/re2.h>

#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::inject_select {
namespace {

constexpr std::string_view kEntry = "capture:ide:";

// The marker member, as written directly after the object's opening brace.
std::string marker_member() {
  const std::string value =
      "2026-09-14 \u2014 F4: coding-session memory may travel to outside AIs. To undo, add "
      "\"capture:ide:\" back to scope_deny; this key stops the migration from removing it again.";
  return "\n  \"" + std::string(kP4MarkerKey) + "\": " + nlohmann::json(value).dump() + ",";
}

bool is_entry(const nlohmann::json& v) {
  return v.is_string() && v.get_ref<const std::string&>() == kEntry;
}

bool holds_entry(const nlohmann::json& object) {
  auto it = object.find("scope_deny");
  if (it == object.end() || !it->is_array()) return false;
  return std::ranges::any_of(*it, is_entry);
}

}  // namespace

std::string p4_migrated_line() {
  return "[inject] P4: coding-session memory may now reach outside AIs \u2014 removed "
         "\"capture:ide:\" from .orv/inject-config.json scope_deny (undo: add it back)";
}

Result<bool> migrate_p4_config(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "inject-config.json";
  auto read = util::read_file(path);
  if (!read || !util::is_valid_utf8(*read)) return false;
  const std::string& text = *read;
  auto original = util::parse_json(text);
  if (!original || !original->is_object()) return false;
  if (original->contains(std::string(kP4MarkerKey)) || !holds_entry(*original)) return false;

  // The edit works on the text as the person wrote it, so everything else
  // in it stays byte for byte; the re-read below catches an edit that landed
  // anywhere but the real entry.
  const std::size_t key = text.find("\"scope_deny\"");
  if (key == std::string::npos) return fail("scope_deny key not found in text");
  const std::size_t open = text.find('[', key);
  if (open == std::string::npos) return fail("scope_deny has no [");
  const std::size_t close = text.find(']', open);
  if (close == std::string::npos) return fail("scope_deny has no ]");

  static const re2::RE2 removal(R"re("capture:ide:"\s*,\s*|,\s*"capture:ide:"|"capture:ide:")re");
  if (!removal.ok()) return fail(removal.error());
  std::string middle = text.substr(open + 1, close - open - 1);
  re2::RE2::Replace(&middle, removal, "");
  std::string edited = text.substr(0, open + 1) + middle + text.substr(close);

  const std::size_t brace = edited.find('{');
  if (brace == std::string::npos) return fail("no opening brace");
  edited.insert(brace + 1, marker_member());

  auto reread = util::parse_json(edited);
  if (!reread)
    return fail("migrated inject-config would not parse (" + reread.error().message() +
                ") \u2014 left untouched");
  nlohmann::json expected = *original;
  auto& deny = expected["scope_deny"];
  nlohmann::json kept = nlohmann::json::array();
  for (const nlohmann::json& v : deny)
    if (!is_entry(v)) kept.push_back(v);
  deny = std::move(kept);
  if (reread->is_object())
    if (auto marker = reread->find(std::string(kP4MarkerKey)); marker != reread->end())
      expected[std::string(kP4MarkerKey)] = *marker;
  if (*reread != expected)
    return fail("migration would change more than the one scope_deny entry \u2014 left untouched");

  if (auto written = util::write_file_atomically(path, edited); !written)
    return fail(written.error());
  return true;
}

}  // namespace orv::inject_select
