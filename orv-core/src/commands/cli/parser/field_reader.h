// Reading a parsed command level into its typed command value.
//
// A command value is a plain struct that names its command and lists its
// fields once, in declaration order:
//
//   struct Connect {
//     static constexpr std::string_view kName = "connect";
//     std::string name;
//     std::optional<std::string> command;
//     void fields(auto& f) { f("name", name); f("command", command); }
//   };
//
// The field's C++ type gives its kind: bool is a flag, T a value that must be
// present (required or defaulted), std::optional<T> an optional value,
// std::vector<T> a list (empty when absent), std::optional<std::vector<T>> a
// list that is absent when not given, and a OneOf of command values a
// sub-command group held in a OneOf (read with `f.group(member)`). The parser has already
// checked presence and types, so the reader's own errors only guard the
// agreement between a declaration and its struct.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/parser/matches.h"
#include "cli/parser/one_of.h"

namespace orv::cli {

// Fills one command value from one parsed level. The first failure is kept
// as its message (read_command.h turns it into an error value), so this
// header, included by every unit that reads command values, needs nothing
// of util/.
class FieldReader {
 public:
  explicit FieldReader(const Matches& m) : m_(m) {}

  void operator()(std::string_view id, bool& out) { out = m_.flag(id); }

  template <class T>
  void operator()(std::string_view id, T& out) {
    auto v = m_.value(id);
    if (!v) return missing(id);
    convert(*v, out);
  }

  template <class T>
  void operator()(std::string_view id, std::optional<T>& out) {
    if constexpr (is_vector<T>::value) {
      if (!m_.given(id)) return out.reset();
      T list;
      (*this)(id, list);
      out = std::move(list);
    } else {
      auto v = m_.value(id);
      if (!v) return out.reset();
      T value{};
      convert(*v, value);
      out = std::move(value);
    }
  }

  template <class T>
  void operator()(std::string_view id, std::vector<T>& out) {
    out.clear();
    for (auto& v : m_.values(id)) {
      T value{};
      convert(v, value);
      out.push_back(std::move(value));
    }
  }

  // A group of sub-commands held as a variant of command values. Defined
  // below the class, not inline, so that `extern template` can keep a
  // group's readers out of the units that only call them (see
  // cli/readers/readers.h).
  template <class... Ts>
  void group(OneOf<Ts...>& out);

  bool failed() const { return failure_.has_value(); }
  const std::string& failure() const { return *failure_; }

 private:
  template <class T>
  struct is_vector : std::false_type {};
  template <class T>
  struct is_vector<std::vector<T>> : std::true_type {};

  void missing(std::string_view id) {
    fail_with("the following required argument was not provided: " + std::string(id));
  }
  void fail_with(std::string message) {
    if (!failure_) failure_ = std::move(message);
  }

  // Emplaces by index: converting assignment would make the compiler weigh
  // every alternative against every other.
  template <class V, std::size_t... I>
  bool read_alternative(const Matches& sub, V& out, std::index_sequence<I...>) {
    return (read_at<I>(sub, out) || ...);
  }
  // Kept out of line: inlining a hundred readers into one function makes the
  // optimiser's work grow far faster than the code.
  template <std::size_t I, class V>
  [[gnu::noinline]] bool read_at(const Matches& sub, V& out) {
    using T = typename V::template alternative<I>;
    if (sub.command().name() != T::kName) return false;
    T& value = out.template emplace<I>();
    FieldReader reader(sub);
    value.fields(reader);
    if (reader.failed()) fail_with(reader.failure());
    return true;
  }

  static void convert(const std::string& text, std::string& out) { out = text; }
  static void convert(const std::string& text, std::filesystem::path& out) { out = text; }
  static void convert(const std::string& text, double& out) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), out);
  }
  template <std::integral N>
  static void convert(const std::string& text, N& out) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), out);
  }

  const Matches& m_;
  std::optional<std::string> failure_;
};

template <class... Ts>
void FieldReader::group(OneOf<Ts...>& out) {
  if (failed()) return;
  const Matches* sub = m_.subcommand();
  if (!sub) return fail_with("a subcommand is required but one was not provided");
  if (!read_alternative(*sub, out, std::index_sequence_for<Ts...>{}))
    fail_with("the subcommand '" + std::string(m_.subcommand_name()) + "' wasn't recognized");
}

}  // namespace orv::cli
