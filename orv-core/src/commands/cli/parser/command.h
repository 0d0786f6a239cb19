// The declarative model of the orv-core command line: commands and their
// arguments, as the tree builders declare them.
//
// Every text held here is a std::string_view into a string literal, so that
// building the whole tree on each run costs a few allocations for the vectors
// and nothing for the texts. A declaration therefore must only be given texts
// that outlive the tree (literals, or strings with static storage). The
// fields few arguments use sit in a block of their own, allocated only for
// those: the tree's memory is touched page by page on every start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::cli {

// The type a value must convert to before the parser accepts it.
enum class ValueType : std::uint8_t { Text, Path, U8, U16, U32, U64, Usize, I32, I64, F64 };

enum class ArgAction : std::uint8_t {
  Flag,      // takes no value; true when given
  Single,    // one value, at most once
  Repeated,  // every occurrence adds its value(s); positional: this and all later words
};

class Arg {
 public:
  // An option `--id-with-hyphens` that takes no value.
  static Arg flag(std::string_view id);
  // An option `--id-with-hyphens <ID>` that takes one value.
  static Arg option(std::string_view id);
  // A positional argument `<ID>`.
  static Arg positional(std::string_view id);

  // Out of line, like Command's: the tree builders declare some 1,200
  // arguments and commands in straight-line code that every run executes
  // once, so each declaration is kept to a few calls instead of inlined
  // copies and destructors (the code's size is start-up time).
  Arg(const Arg&);
  Arg(Arg&&) noexcept;
  Arg& operator=(const Arg&);
  Arg& operator=(Arg&&) noexcept;
  ~Arg();

  Arg& help(std::string_view text);
  // Shown by `--help` instead of the help text; the short help is then its
  // first paragraph without the closing full stop (unless help() is given).
  Arg& long_help(std::string_view text);
  Arg& value_name(std::string_view name);
  Arg& long_name(std::string_view name);  // without the leading "--"
  Arg& short_name(char letter);
  Arg& required(bool on = true);
  Arg& repeated();
  Arg& type(ValueType t);
  Arg& default_value(std::string_view text);
  Arg& delimiter(char c);
  Arg& conflicts_with(std::string_view other_id);
  Arg& required_unless(std::string_view other_id);
  Arg& hidden(bool on = true);
  // The option's value may begin with "-" ("--host -x" passes "-x"), so
  // the handler, not the parser, says what is wrong with it.
  Arg& allow_hyphen_value(bool on = true);
  // The value is a secret (a key, a token, a request that may carry one):
  // logs show it masked.
  Arg& secret(bool on = true);
  // The value is a "key=value" pair whose value is the secret: logs keep the
  // key and show the value masked (a value without "=" is masked whole).
  Arg& secret_pair();

  std::string_view id() const { return id_; }
  ArgAction action() const { return action_; }
  ValueType type() const { return type_; }
  bool is_positional() const { return positional_; }
  bool is_required() const { return required_; }
  bool is_hidden() const { return hidden_; }
  bool allows_hyphen_value() const { return hyphen_value_; }
  bool is_secret() const { return secret_; }
  // Where the secret starts in a value of this argument.
  std::size_t secret_offset(std::string_view value) const;
  bool has_default() const { return has_default_; }
  std::string_view default_text() const { return default_; }
  char short_letter() const { return short_; }
  char value_delimiter() const { return delimiter_; }
  bool takes_value() const { return action_ != ArgAction::Flag; }
  const std::vector<std::string_view>& conflicts() const;
  const std::vector<std::string_view>& required_unless_ids() const;

  // The help line text (derived from the long help when only that is set).
  std::string_view short_help() const;
  // The text `--help` shows: the long help when set, else the help.
  std::string_view full_help() const { return has_long_help() ? rare_->long_help : help_; }
  bool has_long_help() const { return rare_ && !rare_->long_help.empty(); }

  // "--dry-run" for the id dry_run, or the declared long name.
  std::string long_flag() const;
  // True when `name` (without "--") names this option.
  bool matches_long(std::string_view name) const;
  // "DRY_RUN" for the id dry_run, or the declared value name.
  std::string value_label() const;
  // How the argument is written in usage lines and error messages:
  // "--days <DAYS>", "--json", "<NAME>", "[ARGS]...".
  std::string usage() const;

 private:
  Arg(std::string_view id, ArgAction action, bool positional)
      : id_(id), action_(action), positional_(positional) {}

  struct Rare {
    std::string_view long_help;
    std::string_view value_name;
    std::string_view long_name;
    std::vector<std::string_view> conflicts;
    std::vector<std::string_view> required_unless;
  };
  Rare& rare();

  std::string_view id_;
  std::string_view help_;
  std::string_view default_;
  std::unique_ptr<Rare> rare_;
  ArgAction action_;
  ValueType type_ = ValueType::Text;
  char short_ = 0;
  char delimiter_ = 0;
  bool positional_;
  bool required_ = false;
  bool hidden_ = false;
  bool secret_ = false;
  bool secret_pair_ = false;
  bool has_default_ = false;
  bool hyphen_value_ = false;
};

class Command {
 public:
  explicit Command(std::string_view name) : name_(name) {}
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept;
  ~Command();

  Command& about(std::string_view text);
  // Shown by `--help` instead of the about text; the about text is then its
  // first paragraph without the closing full stop (unless about() is given).
  Command& long_about(std::string_view text);
  Command& arg(const Arg& a);
  Command& arg(Arg&& a);
  Command& subcommand(const Command& c);
  Command& subcommand(Command&& c);
  // Sets both "a sub-command is required" and "show help when called bare".
  Command& subcommand_required(bool on = true);
  Command& hidden(bool on = true);

  std::string_view name() const { return name_; }
  std::string_view about() const;
  std::string_view long_about() const { return long_about_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }
  std::vector<Command>& subcommands() { return subcommands_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_hidden() const { return hidden_; }
  bool has_subcommands() const { return !subcommands_.empty(); }

  const Command* find_subcommand(std::string_view name) const;
  Command* find_subcommand(std::string_view name);
  const Arg* find_arg(std::string_view id) const;
  // Index of the argument with this id in args(), or -1.
  int arg_index(std::string_view id) const;
  // True when the command has a long about or an argument with a long help,
  // which makes `-h` and `--help` show different texts.
  bool has_long_help() const;

 private:
  std::string_view name_;
  std::string_view about_;
  std::string_view long_about_;
  std::vector<Arg> args_;
  std::vector<Command> subcommands_;
  bool subcommand_required_ = false;
  bool hidden_ = false;
};

// The first paragraph of a long text without its closing full stop.
std::string_view first_paragraph(std::string_view text);

}  // namespace orv::cli
