// The fixed wording of the generic context messages.
#include "util/errctx.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orv::errctx {

std::string writing(const Path& path) { return "writing " + util::path_text(path); }
std::string read(const Path& path) { return "read " + util::path_text(path); }
std::string parse_toml(const Path& path) { return "parse TOML " + util::path_text(path); }
std::string write(const Path& path) { return "write " + util::path_text(path); }
std::string opening(const Path& path) { return "opening " + util::path_text(path); }
std::string open(const Path& path) { return "open " + util::path_text(path); }

std::string cannot_read(const Path& path) { return "cannot read " + util::path_text(path); }
std::string cannot_write(const Path& path) { return "cannot write " + util::path_text(path); }
std::string post(std::string_view url) { return fmt::format("POST {}", url); }

}  // namespace orv::errctx
