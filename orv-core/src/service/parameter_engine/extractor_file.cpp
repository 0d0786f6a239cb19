// Building an engine: the project folder of extractors.toml, reading and
// merging that file, the built-in patterns that stand in when there is none
// and the warning for a file that is there but refused.
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "db/core_path.h"
#include "parameter_engine/engine.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

namespace fs = std::filesystem;
namespace tr = config::toml_record;

// Builds an engine by merging layers into its config: the file that candidate_file() finds, or
// builtin_patterns() when there is none or it is refused, then the same file once more, and the
// Figma rule last. load_extractor_file() reads, checks and parses the whole text before it touches
// the config, so a refused file leaves no half-merged entries. A process-wide flag limits the
// refusal warning to one, while trace lines appear only when DEBUG is set, which is looked up
// again for each line.
void trace(const std::string& line) {
  if (env::get("DEBUG")) std::fprintf(stderr, "%s\n", line.c_str());
}

// A query containing "http" gives the text from the scheme up to the next white space; others give
// a bare host name. Each label of that name may have 1 + 61 + 1 = 63 characters and cannot start
// or end with a hyphen.
constexpr std::string_view kUrlRule =
    R"(conditional:if_contains:http|then:regex:https?://[^\s]+|else:regex:\b([a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\.[a-zA-Z]{2,})\b)";
// "find 5 js errors" gives 5; a query without digits gives 10.
constexpr std::string_view kLimitRule =
    R"(conditional:if_matches:\d+|then:regex:\b\d+\b|else:default:10)";
constexpr std::string_view kSearchWords =
    "remove:search,find,show,list,get,look,seek,for,with,the,a,an";

// The entry of the extractors or templates table that does not read, for a
// file whose whole reading failed: the reader names the shape, not the key.
std::optional<std::string> refused_entry(std::string_view text) {
  auto doc = tr::parse(text);
  // Text that is not even valid TOML has no entry to blame, so the caller's message then stands
  // without a name.
  if (!doc) return std::nullopt;
  const tr::Node root = doc->root();
  if (root.kind() != tr::Node::Kind::Table) return std::nullopt;
  for (const auto& top : root.entries()) {
    if (top.value.kind() != tr::Node::Kind::Table) continue;
    for (const auto& entry : top.value.entries()) {
      // Each entry is read alone with the reader of its table, and the first that fails is named;
      // later bad entries show up only once this one is mended.
      if (top.key == "extractors" && !ExtractionPattern::read_node(entry.value)) {
        return fmt::format("extractor `{}`", entry.key);
      }
      if (top.key == "templates" && !tr::from_node<TemplateEntry>(entry.value)) {
        return fmt::format("template `{}`", entry.key);
      }
    }
  }
  return std::nullopt;
}

// An existence test: the metadata of the path (links followed) reads.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::status(p, ec);
  // Both tests are needed, since a missing path may be reported by the status type or by the error
  // code. A path that cannot be examined counts as absent, and nothing throws.
  return !ec && status.type() != fs::file_type::not_found;
}

std::optional<fs::path> candidate_file() {
  // The root is the nearest folder with any marker. If it was chosen for its Cargo.toml and has no
  // extractors.toml, a file further up is not looked for.
  if (auto root = find_project_root(); root && entry_exists(*root / "extractors.toml")) {
    return *root / "extractors.toml";
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec && entry_exists(cwd / "extractors.toml")) return cwd / "extractors.toml";
  return std::nullopt;
}

std::atomic<bool>& refusal_warned() {
  static std::atomic<bool> warned{false};
  return warned;
}

// Once per process, whatever the number of engines built.
void warn_refused(const fs::path& path, const Error& error) {
  // exchange() sets the flag and reads its old value in one step, so two threads that build
  // engines at the same time cannot both print.
  if (refusal_warned().exchange(true)) return;
  std::fprintf(stderr, "⚠️  extractors.toml refused, the built-in extractors apply: %s: %s\n",
               util::path_text(path).c_str(), error.message().c_str());
}

}  // namespace

void rearm_refusal_warning() { refusal_warned().store(false); }

const std::vector<BuiltinPattern>& builtin_patterns() {
  // Built on the first call and constant afterwards. The views point at string literals, so they
  // stay valid as long as the process runs.
  static const std::vector<BuiltinPattern> patterns = {
      {"title", "template:{{query}}"},
      {"path", "default:./"},
      {"limit", kLimitRule},
      {"id", "default:qc_default"},
      {"url", kUrlRule},
      {"Extract URL from query", kUrlRule},
      {"Use entire query", kSearchWords},
      {"Extract file path from query", "keyword:after_file"},
      {"Extract main text content", "remove:extract,get,show,find,search"},
      {"Extract search terms from query", kSearchWords},
      {"Extract message from query", "keyword:after_message"},
      {"message", "keyword:after_message"},
      {"Extract limit from query", kLimitRule},
  };
  return patterns;
}

std::optional<fs::path> find_project_root_from(const fs::path& start) {
  constexpr std::array<std::string_view, 4> kMarkers = {db::kCoreDbFileName, "Cargo.toml", "orv-core",
                                                        "extractors.toml"};
  fs::path folder = start;
  // Five rounds cover the start folder and four parents: from /a/b/c/d/e/f the folders f, e, d, c
  // and b are tried, and a is not.
  for (int i = 0; i < 5; ++i) {
    for (std::string_view marker : kMarkers) {
      if (entry_exists(folder / marker)) return folder;
    }
    // The parent of "/" is "/" itself, which the comparison catches; a relative name such as "x"
    // has no parent path at all.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_project_root() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return find_project_root_from(cwd);
}

Result<std::size_t> ParameterEngine::load_extractor_file(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text) return fail(text.error());
  if (!util::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  auto read = tr::from_text<ExtractionConfig>(*text);
  if (!read) {
    const auto& f = read.error();
    std::string message = f.message;
    if (auto entry = refused_entry(*text)) message = fmt::format("{}: {}", *entry, message);
    if (f.at) message = fmt::format("line {}, column {}: {}", f.at->line, f.at->column, message);
    return fail(std::move(message));
  }
  // These count what the file holds, not what is new. With 13 entries loaded and a file of 2, one
  // of them under a known name, 2 is returned and the total becomes 14.
  const std::size_t patterns = read->extractors.size();
  const std::size_t templates = read->templates.size();
  for (auto& [name, pattern] : read->extractors) config.extractors.insert_or_assign(name, pattern);
  for (auto& [name, entry] : read->templates) config.templates.insert_or_assign(name, entry);
  trace(
      fmt::format("🔧 Merged {} patterns + {} templates from {} (total now: {} patterns, {} "
                  "templates)",
                  patterns, templates, util::path_text(path), config.extractors.size(),
                  config.templates.size()));
  return patterns;
}

ParameterEngine load_extractors() {
  ParameterEngine engine;
  bool loaded = false;
  if (auto file = candidate_file()) {
    auto count = engine.load_extractor_file(*file);
    if (count) {
      trace(fmt::format("✅ Loaded {} built-in default patterns from {}", *count,
                        util::path_text(*file)));
      loaded = true;
    } else {
      trace(fmt::format("⚠️ Failed to load built-in defaults from {}: {}",
                        util::path_text(*file), count.error().message()));
      // The flag loaded stays false here, so a refused file leads to the built-in patterns just as
      // a missing one does.
      warn_refused(*file, count.error());
    }
  }
  if (!loaded) {
    for (const auto& p : builtin_patterns()) {
      engine.config.extractors.insert_or_assign(std::string(p.name),
                                                ExtractionPattern{std::string(p.rule)});
    }
    trace(fmt::format("✅ Loaded {} built-in default patterns (hardcoded fallback)",
                      builtin_patterns().size()));
  }
  // The user layer reads the same file again: a second merge changes
  // nothing, and a refused file is refused again (already reported).
  if (auto file = candidate_file()) {
    if (auto count = engine.load_extractor_file(*file)) {
      trace(fmt::format("✅ Loaded {} patterns from {} (total now: {})", *count,
                        util::path_text(*file), engine.config.extractors.size()));
    } else {
      trace(fmt::format("⚠️ Failed to load extractors.toml from {}: {}", util::path_text(*file),
                        count.error().message()));
    }
  }
  trace(fmt::format("🔧 Parameter engine created with {} extractors loaded",
                    engine.config.extractors.size()));
  if (!engine.config.extractors.empty()) {
    auto names = sequential_thinking_servers(engine.config.extractors);
    // The list serves the trace line alone; cutting it to three names does not touch the
    // extractors.
    if (names.size() > 3) names.resize(3);
    if (!names.empty()) {
      std::string list = "[";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) list += ", ";
        list += util::quoted(names[i]);
      }
      trace(fmt::format("🔧 Sample Sequential-Thinking extractors: {}", list + "]"));
    }
  }
  auto rule = figma_rule();
  // Added whether or not a file was loaded, and it replaces a rule that has the same signature.
  engine.rules.insert_or_assign(rule.tool_signature, std::move(rule));
  trace(fmt::format("🚀 Parameter engine created with {} rules", engine.rules.size()));
  return engine;
}

}  // namespace orv::parameter_engine
