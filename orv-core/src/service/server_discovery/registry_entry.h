// One MCP server as a registry search answers it, and how it is installed.
// The search builds these from the official registry, the public server list
// or the built-in catalogue; the installer and the `search` and `registry`
// reports read them. Plain values, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/registry_package.h"

namespace orv::server_discovery {

// How a server is obtained. Each variant has one text form, shown by the
// `search` report and the installer's messages (`text()`).
struct InstallMethod {
  // Clone the repository at `url`; no source fills `branch` yet.
  struct Git {
    std::string url;
    std::optional<std::string> branch;
    friend bool operator==(const Git&, const Git&) = default;
  };
  // Install or run the npm package.
  struct Npm {
    std::string package;
    friend bool operator==(const Npm&, const Npm&) = default;
  };
  // A program downloaded from `location` with executable `name`; a location
  // "pypi:<identifier>" names a PyPI package instead.
  struct Binary {
    std::string location;
    std::string name;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  // A hosted endpoint; `transport` is the registry's word for it.
  struct Remote {
    std::string url;
    std::string transport;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  // Nothing to run; the text tells the person what to do.
  struct Manual {
    std::string instructions;
    friend bool operator==(const Manual&, const Manual&) = default;
  };

  std::variant<Git, Npm, Binary, Remote, Manual> kind;

  InstallMethod() : kind(Manual{}) {}
  template <class V>
    requires std::is_constructible_v<std::variant<Git, Npm, Binary, Remote, Manual>, V&&>
  InstallMethod(V&& v) : kind(std::forward<V>(v)) {}  // NOLINT: a variant converts implicitly

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&kind);
  }

  // "Git: {url}" or "Git: {url} (branch: {branch})", "NPM: {package}",
  // "Binary: {location} ({name})", "Remote: {url} ({transport})",
  // "Manual: {instructions}".
  std::string text() const;

  friend bool operator==(const InstallMethod&, const InstallMethod&) = default;
};

struct RegistryEntry {
  std::string name;
  std::string description;
  InstallMethod install_method;
  std::optional<std::string> repository;
  std::optional<std::string> npm_package;
  std::vector<std::string> tags;
  // What the server can do; "mcp_server" for entries made from a registry.
  std::vector<std::string> capabilities;
  // The official registry's own records, carried to the installer.
  std::optional<std::vector<records::PackageInfo>> packages;
  std::optional<std::vector<records::RemoteInfo>> remotes;
  // Every environment variable of every package, in package order.
  std::optional<std::vector<records::EnvironmentVariable>> environment_variables;
  std::optional<std::uint64_t> downloads;
  // Out of 5.
  std::optional<float> rating;

  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

}  // namespace orv::server_discovery
