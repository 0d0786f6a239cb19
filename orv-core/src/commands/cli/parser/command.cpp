// Declaration model of the command line: builders and derived texts.
#include "cli/parser/command.h"

namespace orv::cli {

// Implements the chained setters that declare commands and arguments, and the lookups and texts
// derived from those declarations. Setters store string views without copying the characters and
// return the object itself, so calls can be chained. Less common attributes go through rare(),
// which allocates their block on the first write, while getters test for the block and fall back
// when it is absent. Where only a long text was declared, first_paragraph() supplies the short
// one: "Run it.\n\nMore" gives "Run it".
std::string_view first_paragraph(std::string_view text) {
  auto end = text.find("\n\n");
  std::string_view para = end == std::string_view::npos ? text : text.substr(0, end);
  if (!para.empty() && para.back() == '.') para.remove_suffix(1);
  return para;
}

namespace {
// Gives conflicts() and required_unless_ids() something to return by reference when an argument
// has no rare block.
const std::vector<std::string_view> kNoIds;
}  // namespace

// Written out because the unique_ptr cannot be copied: the rare block is cloned, so changing a
// copy leaves the original alone. A new field must be added here too, or copies silently lose it.
Arg::Arg(const Arg& other)
    : id_(other.id_),
      help_(other.help_),
      default_(other.default_),
      rare_(other.rare_ ? std::make_unique<Rare>(*other.rare_) : nullptr),
      action_(other.action_),
      type_(other.type_),
      short_(other.short_),
      delimiter_(other.delimiter_),
      positional_(other.positional_),
      required_(other.required_),
      hidden_(other.hidden_),
      secret_(other.secret_),
      secret_pair_(other.secret_pair_),
      has_default_(other.has_default_),
      hyphen_value_(other.hyphen_value_) {}
Arg::Arg(Arg&&) noexcept = default;
Arg& Arg::operator=(const Arg& other) {
  // Builds the full copy first and then moves it in, so an allocation that throws leaves the
  // target unchanged.
  if (this != &other) *this = Arg(other);
  return *this;
}
Arg& Arg::operator=(Arg&&) noexcept = default;
Arg::~Arg() = default;

// Only setters may call this; a getter that did would allocate a block just by reading.
Arg::Rare& Arg::rare() {
  if (!rare_) rare_ = std::make_unique<Rare>();
  return *rare_;
}

const std::vector<std::string_view>& Arg::conflicts() const { return rare_ ? rare_->conflicts : kNoIds; }
const std::vector<std::string_view>& Arg::required_unless_ids() const {
  return rare_ ? rare_->required_unless : kNoIds;
}

Arg Arg::flag(std::string_view id) { return Arg(id, ArgAction::Flag, false); }
Arg Arg::option(std::string_view id) { return Arg(id, ArgAction::Single, false); }
Arg Arg::positional(std::string_view id) { return Arg(id, ArgAction::Single, true); }

Arg& Arg::help(std::string_view text) {
  help_ = text;
  return *this;
}
Arg& Arg::long_help(std::string_view text) {
  rare().long_help = text;
  return *this;
}
Arg& Arg::value_name(std::string_view name) {
  rare().value_name = name;
  return *this;
}
Arg& Arg::long_name(std::string_view name) {
  rare().long_name = name;
  return *this;
}
Arg& Arg::short_name(char letter) {
  short_ = letter;
  return *this;
}
Arg& Arg::required(bool on) {
  required_ = on;
  return *this;
}
Arg& Arg::repeated() {
  action_ = ArgAction::Repeated;
  return *this;
}
Arg& Arg::type(ValueType t) {
  type_ = t;
  return *this;
}
Arg& Arg::default_value(std::string_view text) {
  default_ = text;
  has_default_ = true;
  return *this;
}
Arg& Arg::delimiter(char c) {
  delimiter_ = c;
  return *this;
}
Arg& Arg::conflicts_with(std::string_view other_id) {
  rare().conflicts.push_back(other_id);
  return *this;
}
Arg& Arg::required_unless(std::string_view other_id) {
  rare().required_unless.push_back(other_id);
  return *this;
}
Arg& Arg::hidden(bool on) {
  hidden_ = on;
  return *this;
}
Arg& Arg::allow_hyphen_value(bool on) {
  hyphen_value_ = on;
  return *this;
}
Arg& Arg::secret(bool on) {
  secret_ = on;
  return *this;
}
Arg& Arg::secret_pair() {
  secret_ = true;
  secret_pair_ = true;
  return *this;
}
// Splits at the first '=', so "TOKEN=a=b" gives 6 and the secret is "a=b". An offset of 0 means
// the whole value.
std::size_t Arg::secret_offset(std::string_view value) const {
  if (!secret_pair_) return 0;
  const auto eq = value.find('=');
  return eq == std::string_view::npos ? 0 : eq + 1;
}

std::string_view Arg::short_help() const {
  // An explicit help text wins. Past this line has_long_help() was true, so rare_ is not null.
  if (!help_.empty() || !has_long_help()) return help_;
  return first_paragraph(rare_->long_help);
}

std::string Arg::long_flag() const {
  std::string out = "--";
  if (rare_ && !rare_->long_name.empty()) {
    out += rare_->long_name;
    return out;
  }
  // Only names derived from the id get hyphens; a declared long name is used exactly as written.
  for (char c : id_) out += c == '_' ? '-' : c;
  return out;
}

// Applies the same naming rule as long_flag() without building a string, so the two must change
// together. For the id dry_run, "dry-run" matches and "dry_run" does not.
bool Arg::matches_long(std::string_view name) const {
  if (positional_) return false;
  if (rare_ && !rare_->long_name.empty()) return name == rare_->long_name;
  if (name.size() != id_.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char want = id_[i] == '_' ? '-' : id_[i];
    if (name[i] != want) return false;
  }
  return true;
}

std::string Arg::value_label() const {
  if (rare_ && !rare_->value_name.empty()) return std::string(rare_->value_name);
  std::string out;
  out.reserve(id_.size());
  // Upper-cases ASCII letters only, independent of the locale; digits and underscores pass
  // through.
  for (char c : id_) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::string Arg::usage() const {
  if (positional_) {
    // A positional that another argument can stand in for may be left out, so it is shown in
    // square brackets even though it is marked required.
    bool needed = required_ && required_unless_ids().empty();
    std::string out = needed ? "<" + value_label() + ">" : "[" + value_label() + "]";
    if (action_ == ArgAction::Repeated) out += "...";
    return out;
  }
  std::string out = long_flag();
  if (takes_value()) out += " <" + value_label() + ">";
  return out;
}

Command::Command(const Command&) = default;
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;

Command& Command::about(std::string_view text) {
  about_ = text;
  return *this;
}
Command& Command::long_about(std::string_view text) {
  long_about_ = text;
  return *this;
}
Command& Command::arg(const Arg& a) {
  args_.push_back(a);
  return *this;
}
Command& Command::arg(Arg&& a) {
  args_.push_back(std::move(a));
  return *this;
}
Command& Command::subcommand(const Command& c) {
  subcommands_.push_back(c);
  return *this;
}
Command& Command::subcommand(Command&& c) {
  // Sub-commands are held by value, so adding one may reallocate the vector and invalidate
  // pointers that find_subcommand() returned earlier.
  subcommands_.push_back(std::move(c));
  return *this;
}
Command& Command::subcommand_required(bool on) {
  subcommand_required_ = on;
  return *this;
}
Command& Command::hidden(bool on) {
  hidden_ = on;
  return *this;
}

std::string_view Command::about() const {
  if (!about_.empty() || long_about_.empty()) return about_;
  return first_paragraph(long_about_);
}

const Command* Command::find_subcommand(std::string_view name) const {
  for (const auto& c : subcommands_)
    if (c.name() == name) return &c;
  return nullptr;
}

Command* Command::find_subcommand(std::string_view name) {
  for (auto& c : subcommands_)
    if (c.name() == name) return &c;
  return nullptr;
}

const Arg* Command::find_arg(std::string_view id) const {
  int i = arg_index(id);
  return i < 0 ? nullptr : &args_[static_cast<std::size_t>(i)];
}

// Matches uses this index for its own slots, so the order of args() must not change once a level
// is being parsed. With duplicate ids the first one wins.
int Command::arg_index(std::string_view id) const {
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (args_[i].id() == id) return static_cast<int>(i);
  return -1;
}

bool Command::has_long_help() const {
  if (!long_about_.empty()) return true;
  // Hidden arguments are skipped because help never prints them, so their long text makes no
  // difference between the two forms.
  for (const auto& a : args_)
    if (a.has_long_help() && !a.is_hidden()) return true;
  return false;
}

}  // namespace orv::cli
