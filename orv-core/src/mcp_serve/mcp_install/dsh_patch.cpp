// Reading, patching and writing back the dsh patch list.
#include "mcp_install/dsh_patch.h"

#include <system_error>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "mcp_install/config_files.h"
#include "mcp_install/entries.h"
#include "mcp_install/error_text.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_install {
namespace {

namespace fs = std::filesystem;

// Recognises our item by its id alone, so one whose other fields were edited still matches. An id
// that is a list or a map is not compared.
bool is_our_item(const YAML::Node& item) {
  if (!item.IsMap()) return false;
  const YAML::Node id = item["id"];
  return id && id.IsScalar() && id.Scalar() == "memory-orv";
}

// Turns the JSON stdio entry into the shape the patch list uses. The command and arguments must be
// strings, since get<std::string>() throws on other types.
YAML::Node patch_item(const nlohmann::json& entry, const fs::path& working) {
  YAML::Node config(YAML::NodeType::Map);
  config["serverName"] = "orv";
  config["transport"] = "stdio";
  config["command"] = entry.contains("command") ? entry["command"].get<std::string>() : std::string();
  YAML::Node args(YAML::NodeType::Sequence);
  if (entry.contains("args"))
    for (const auto& a : entry["args"]) args.push_back(a.get<std::string>());
  config["args"] = args;
  config["cwd"] = util::path_text(working);
  YAML::Node item(YAML::NodeType::Map);
  item["id"] = "memory-orv";
  item["name"] = "@deepseek-ai/dsh-mcp-client";
  item["config"] = config;
  return item;
}

// Blank text is an empty list; a null document too.
Result<YAML::Node> parse_list(std::string_view text, const fs::path& path) {
  if (util::trim(text).empty()) return YAML::Node(YAML::NodeType::Sequence);
  YAML::Node doc;
  // yaml-cpp reports syntax errors by throwing; they become a failed Result here, so callers
  // handle one kind of error.
  try {
    doc = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return fail(Error(e.what()).context(not_valid_yaml(path)));
  }
  // Text holding nothing but comments is not blank, yet it loads as a null document.
  if (doc.IsNull()) return YAML::Node(YAML::NodeType::Sequence);
  return doc;
}

std::string emit(const YAML::Node& doc) {
  YAML::Emitter out;
  out << doc;
  std::string text = out.c_str();
  // The emitter does not end the document with a newline, so one is added for the file.
  if (!text.ends_with('\n')) text.push_back('\n');
  return text;
}

}  // namespace

// Rebuilds the list with our item replaced where it stands, or appended in an operation of its
// own, and keeps the order of everything else. The file is written last, so an earlier failure
// leaves it as it was.
Result<InstallOutcome> install_dsh(const KnownClient& target, const InstallRequest& request) {
  InstallOutcome outcome;
  outcome.config = expand_config_path(target.config_path);
  const fs::path& path = outcome.config;
  // Taken before the file is parsed, so a backup can exist even when the install then fails.
  auto backup = backup_config(path, request.working);
  if (!backup) return fail(backup.error());
  outcome.backup = *backup;

  auto entry = stdio_entry(target.id, request.profile, request.vault, request.project);
  if (!entry) return fail(entry.error());
  // The patch item names the project by the folder the server starts in.
  const YAML::Node item = patch_item(*entry, request.project.empty() ? request.working : request.project);

  // Empty text stands for a missing file here: one that exists but cannot be read has already
  // failed in backup_config.
  const std::string text = util::read_file(path).value_or("");
  auto doc = parse_list(text, path);
  if (!doc) return fail(doc.error());
  // Other shapes are refused because the rebuilt list would replace their whole content.
  if (!doc->IsSequence()) return fail(fmt::format("{} is not a Cordis patch LIST", util::path_text(path)));

  YAML::Node patched(YAML::NodeType::Sequence);
  for (const YAML::Node& operation : *doc) {
    // Through a const node, looking up a missing key does not insert it. Operations without an
    // "insert" list are copied over unchanged below.
    const YAML::Node items = operation.IsMap() ? operation["insert"] : YAML::Node();
    if (!items || !items.IsSequence()) {
      patched.push_back(operation);
      continue;
    }
    YAML::Node replaced(YAML::NodeType::Sequence);
    for (const YAML::Node& existing : items) {
      if (is_our_item(existing)) {
        // Each match gets its own clone, because yaml-cpp nodes are shared handles and a node used
        // twice would be emitted as an anchor and an alias.
        replaced.push_back(YAML::Clone(item));
        outcome.existed = true;
      } else {
        replaced.push_back(existing);
      }
    }
    // Cloned first, since assigning "insert" through a plain copy would change the loaded document
    // as well.
    YAML::Node copy = YAML::Clone(operation);
    copy["insert"] = replaced;
    patched.push_back(copy);
  }
  // Reached with existed still false when no list held our item, which includes an empty or
  // missing file.
  if (!outcome.existed) {
    YAML::Node operation(YAML::NodeType::Map);
    YAML::Node inserted(YAML::NodeType::Sequence);
    inserted.push_back(item);
    operation["insert"] = inserted;
    patched.push_back(operation);
  }

  // Stays clear when the path has no parent, so the check below serves both cases.
  std::error_code ec;
  // write_config_file needs the folder to exist, and on a first install it may not.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (auto written = write_config_file(path, emit(patched)); !written)
    return fail(written.error().context(errctx::cannot_write(path)));
  return outcome;
}

// Returns the path when the file was changed and nothing when there was nothing to remove. An
// unreadable file or one that is not a list counts as nothing to remove, but text that does not
// parse is an error.
Result<std::optional<fs::path>> uninstall_dsh(const fs::path& path, const fs::path& working) {
  auto text = util::read_file(path);
  if (!text || util::trim(*text).empty()) return std::nullopt;
  auto doc = parse_list(*text, path);
  if (!doc) return fail(doc.error());
  if (!doc->IsSequence()) return std::nullopt;

  bool removed = false;
  YAML::Node patched(YAML::NodeType::Sequence);
  for (const YAML::Node& operation : *doc) {
    const YAML::Node items = operation.IsMap() ? operation["insert"] : YAML::Node();
    if (!items || !items.IsSequence()) {
      patched.push_back(operation);
      continue;
    }
    YAML::Node kept(YAML::NodeType::Sequence);
    for (const YAML::Node& existing : items) {
      if (is_our_item(existing))
        removed = true;
      else
        kept.push_back(existing);
    }
    // This drops the operation's other keys too. An "insert" list that was already empty meets the
    // same test, but that reaches the disk only if our item was removed elsewhere.
    if (kept.size() == 0) continue;  // an operation left with nothing to insert goes too
    YAML::Node copy = YAML::Clone(operation);
    copy["insert"] = kept;
    patched.push_back(copy);
  }
  // Returning here leaves a file without our item byte for byte as it was and makes no backup of
  // it.
  if (!removed) return std::nullopt;
  // Must come before the write, and a failed backup stops the removal.
  if (auto backup = backup_config(path, working); !backup) return fail(backup.error());
  if (auto written = write_config_file(path, emit(patched)); !written)
    return fail(written.error().context(errctx::cannot_write(path)));
  return std::optional(path);
}

}  // namespace orv::mcp_install
