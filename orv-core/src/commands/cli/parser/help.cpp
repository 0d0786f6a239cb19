// Help layout: about text, usage, then the sub-commands, positional
// arguments and options, each in declaration order with aligned columns.
#include "cli/parser/help.h"

#include <algorithm>

namespace orv::cli {

namespace {

// Renders usage lines and help pages from the command declarations. render_help() first gathers
// sub-commands, positionals and options as rows of a left part and a text, then measures the
// widest left part over all three lists, and only then prints, so that every section shares one
// text column. Both usage_line() and render_help() describe the last command of the path and use
// the earlier ones only as leading words, so the path must not be empty.
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

struct Row {
  std::string left;
  std::string text;
};

void append_text(std::string& out, std::string_view text, std::size_t indent) {
  // Continuation lines of a multi-line text line up under its first line.
  std::size_t start = 0;
  bool first = true;
  // The comparison includes the end so that a text ending in a newline still yields its empty last
  // line; empty text passes once and adds nothing.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first) {
      out += '\n';
      // Blank lines get no indent, which avoids trailing spaces.
      if (!line.empty()) out.append(indent, ' ');
    }
    out += line;
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::string arg_text(const Arg& a, bool long_form) {
  std::string text(long_form ? a.full_help() : a.short_help());
  if (a.has_default()) {
    // The space only separates: an argument without help text shows just "[default: 5]".
    if (!text.empty()) text += ' ';
    text += "[default: ";
    text += a.default_text();
    text += ']';
  }
  return text;
}

}  // namespace

const Command& help_subcommand() {
  // Built once on the first call and kept for the whole run, so a CommandPath may hold its
  // address.
  static const Command help = [] {
    Command c("help");
    c.about(kHelpAbout);
    c.arg(Arg::positional("command").repeated().value_name("COMMAND").help(
        "Print help for the subcommand(s)"));
    return c;
  }();
  return help;
}

std::string path_text(const CommandPath& path) {
  std::string out;
  for (const Command* c : path) {
    if (!out.empty()) out += ' ';
    out += c->name();
  }
  return out;
}

// Optional options collapse into "[OPTIONS]", while required ones are spelled out, as in "tool run
// [OPTIONS] --days <DAYS> <NAME>". Hidden arguments never appear, not even required ones.
std::string usage_line(const CommandPath& path) {
  const Command& cmd = *path.back();
  std::string out = path_text(path);
  bool optional_options = false;
  for (const auto& a : cmd.args())
    if (!a.is_positional() && !a.is_hidden() && !a.is_required()) optional_options = true;
  if (optional_options) out += " [OPTIONS]";
  for (const auto& a : cmd.args())
    if (!a.is_positional() && !a.is_hidden() && a.is_required()) out += " " + a.usage();
  for (const auto& a : cmd.args())
    if (a.is_positional() && !a.is_hidden()) out += " " + a.usage();
  if (cmd.has_subcommands()) out += cmd.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string render_help(const CommandPath& path, bool long_form) {
  const Command& cmd = *path.back();
  std::vector<Row> commands, positionals, options;

  for (const auto& sub : cmd.subcommands())
    if (!sub.is_hidden()) commands.push_back({std::string(sub.name()), std::string(sub.about())});
  // The help entry is not among the declared sub-commands, so its row is added by hand.
  if (cmd.has_subcommands()) commands.push_back({"help", std::string(kHelpAbout)});

  for (const auto& a : cmd.args()) {
    if (a.is_hidden()) continue;
    if (a.is_positional()) {
      positionals.push_back({a.usage(), arg_text(a, long_form)});
      continue;
    }
    // Four spaces take the place of "-x, ", keeping long flags aligned whether or not there is a
    // short letter.
    std::string left = a.short_letter() ? std::string("-") + a.short_letter() + ", " : "    ";
    left += a.long_flag();
    if (a.takes_value()) left += " <" + a.value_label() + ">";
    options.push_back({std::move(left), arg_text(a, long_form)});
  }
  std::string help_text = "Print help";
  if (cmd.has_long_help())
    help_text = long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
  // Added unconditionally, so the Options section is never empty.
  options.push_back({"-h, --help", help_text});

  std::size_t width = 0;
  for (const auto* rows : {&commands, &positionals, &options})
    for (const auto& r : *rows) width = std::max(width, r.left.size());
  // Two spaces of indent, the widest left part, and a gap of two: with "-h, --help" (10) as the
  // widest, texts start at column 14.
  const std::size_t column = 2 + width + 2;

  std::string out;
  std::string_view head = long_form && !cmd.long_about().empty() ? cmd.long_about() : cmd.about();
  if (!head.empty()) {
    append_text(out, head, 0);
    out += "\n\n";
  }
  out += "Usage: " + usage_line(path) + "\n";

  auto section = [&](std::string_view title, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    out += "\n";
    out += title;
    out += ":\n";
    for (const auto& r : rows) {
      out += "  " + r.left;
      if (!r.text.empty()) {
        // The indent is already written, hence the 2 taken off. It cannot wrap below zero, as
        // width covers every row.
        out.append(column - 2 - r.left.size(), ' ');
        append_text(out, r.text, column);
      }
      out += '\n';
    }
  };
  section("Commands", commands);
  section("Arguments", positionals);
  section("Options", options);
  return out;
}

}  // namespace orv::cli
