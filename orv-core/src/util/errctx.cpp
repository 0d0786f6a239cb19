// The fixed wording of the context messages.
#include "util/errctx.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orv::errctx {

// Builds the wording of error contexts, mostly a fixed phrase joined to a path. The functions hold
// no state and do no file work: a caller picks the one that fits the failed step and attaches the
// text itself. Paths go through one shared conversion, so they are rendered alike in every
// message.
std::string writing(const Path& path) { return "writing " + util::path_text(path); }
std::string read(const Path& path) { return "read " + util::path_text(path); }
std::string parse_toml(const Path& path) { return "parse TOML " + util::path_text(path); }
// Differs from writing() only in the verb form, and the two give different texts: "write /a" here,
// "writing /a" there.
std::string write(const Path& path) { return "write " + util::path_text(path); }
std::string opening(const Path& path) { return "opening " + util::path_text(path); }
std::string open(const Path& path) { return "open " + util::path_text(path); }

// The database is named in the fixed text as well as by the path, so the message stays clear when
// the path ends in another name.
std::string open_gateway_db_rw(const Path& path) {
  return "open gateway.db read-write at " + util::path_text(path);
}
std::string read_hosts_toml(const Path& path) {
  return "read hosts.toml at " + util::path_text(path);
}
std::string parse_hosts_toml(const Path& path) {
  return "parse hosts.toml at " + util::path_text(path);
}
std::string cannot_read(const Path& path) { return "cannot read " + util::path_text(path); }

// Names the problem, the refusal and the remedy in one text, so it suits only a caller that really
// leaves the file as it was.
std::string not_valid_json(const Path& path) {
  return fmt::format(
      "{} is not valid JSON \u2014 refusing to overwrite it. Fix or move it, then re-run.",
      util::path_text(path));
}
std::string not_valid_yaml(const Path& path) {
  return util::path_text(path) + " is not valid YAML";
}
std::string cannot_write(const Path& path) { return "cannot write " + util::path_text(path); }

// Takes the folder, not the manifest's own path; the file name is already in the text.
// invalid_manifest() does the same.
std::string cannot_read_manifest(const Path& dir) {
  return "cannot read manifest.json in " + util::path_text(dir);
}
std::string invalid_manifest(const Path& dir) {
  return "invalid manifest.json in " + util::path_text(dir);
}
std::string stage_restore(const Path& path) {
  return "failed to stage restore of " + util::path_text(path);
}
// Same step as stage_restore(), with the word "binary" added to tell the two apart.
std::string stage_restore_binary(const Path& path) {
  return "failed to stage restore of binary " + util::path_text(path);
}
// The path stands in the middle of the sentence, so this one is formatted rather than appended.
std::string rename_into_place(const Path& path) {
  return fmt::format("failed to rename {} into place", util::path_text(path));
}
std::string read_for_sha256(const Path& path) {
  return "failed to read for SHA256: " + util::path_text(path);
}
std::string read_golden_file(const Path& path) {
  return "read golden file " + util::path_text(path);
}
// The backticks are part of the message and set off the command that the user can run.
std::string golden_file_not_found(const Path& path) {
  return fmt::format("golden file not found: {} (run `mem retrieval-bench --init` to seed one)",
                     util::path_text(path));
}
std::string scan_root_missing(const Path& path) {
  return "scan root does not exist: " + util::path_text(path);
}
// The URL is copied as given, including any query string it carries.
std::string post(std::string_view url) { return fmt::format("POST {}", url); }

// Returns a finished Error rather than a text to attach. The database's text is passed as an
// argument, not as the format string, so braces in it are printed as they are.
Error routing_feedback_store_failed(std::string_view db_error_text) {
  return Error(fmt::format("Failed to store routing feedback: {}", db_error_text));
}

}  // namespace orv::errctx
