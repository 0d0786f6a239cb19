// Variables of the process environment set (or removed) for one scope and
// put back as they were afterwards. Not thread-safe: tests only.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orv::testing {

// Any number of variables, each put back on destruction to what it was
// before its first `set`.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // `value` nullptr removes the variable.
  void set(const std::string& name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// One variable, set for the guard's scope.
class ScopedEnv {
 public:
  // `value` nullptr removes the variable.
  ScopedEnv(const char* name, const char* value) { guard_.set(name, value); }

 private:
  EnvGuard guard_;
};

}  // namespace orv::testing
