// The official MCP registry's answer to a server search, as this system reads
// it, and the JSON form in which the installer writes a server's packages and
// environment variables back into its stored metadata.
//
// Reading is strict and all-or-nothing: keys match byte for byte, unknown
// keys are skipped at every depth, a required key missing or any key given
// twice fails, values are type-checked (a count must fit 32 bits unsigned),
// and one fault anywhere refuses the whole answer, with its line and column.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/registry_package.h"
#include "util/error.h"

namespace orv::server_discovery {

struct OfficialRepositoryInfo {
  static constexpr std::string_view kName = "OfficialRepositoryInfo";
  static constexpr bool kTableOnly = true;
  std::string url;
  std::string source;
  void fields(auto& f) {
    f.required("url", url);
    f.required("source", source);
  }
  friend bool operator==(const OfficialRepositoryInfo&, const OfficialRepositoryInfo&) = default;
};

struct OfficialRegistryServer {
  static constexpr std::string_view kName = "OfficialRegistryServer";
  static constexpr bool kTableOnly = true;
  std::optional<std::string> schema;
  std::string name;
  std::string description;
  // The search drops a non-matching server whose status is "inactive".
  std::optional<std::string> status;
  std::optional<OfficialRepositoryInfo> repository;
  std::optional<std::string> version;
  std::optional<std::vector<records::RemoteInfo>> remotes;
  std::optional<std::vector<records::PackageInfo>> packages;
  std::optional<nlohmann::json> meta;
  void fields(auto& f) {
    f("$schema", schema);
    f.required("name", name);
    f.required("description", description);
    f("status", status);
    f("repository", repository);
    f("version", version);
    f("remotes", remotes);
    f("packages", packages);
    f("_meta", meta);
  }
  friend bool operator==(const OfficialRegistryServer&, const OfficialRegistryServer&) = default;
};

struct OfficialRegistryServerEnvelope {
  static constexpr std::string_view kName = "OfficialRegistryServerEnvelope";
  static constexpr bool kTableOnly = true;
  OfficialRegistryServer server;
  std::optional<nlohmann::json> meta;
  void fields(auto& f) {
    f.required("server", server);
    f("_meta", meta);
  }
};

// Paging data; read, never followed.
struct RegistryMetadata {
  static constexpr std::string_view kName = "RegistryMetadata";
  static constexpr bool kTableOnly = true;
  std::optional<std::string> next_cursor;
  std::optional<std::uint32_t> count;
  void fields(auto& f) {
    f("next_cursor", next_cursor);
    f("count", count);
  }
  friend bool operator==(const RegistryMetadata&, const RegistryMetadata&) = default;
};

struct OfficialRegistryResponse {
  static constexpr std::string_view kName = "OfficialRegistryResponse";
  static constexpr bool kTableOnly = true;
  std::vector<OfficialRegistryServerEnvelope> servers;
  std::optional<RegistryMetadata> metadata;
  void fields(auto& f) {
    f.required("servers", servers);
    f("metadata", metadata);
  }
};

// The whole body of a search answer; only white space may follow the value.
// The error names the fault ("missing field `name`", "duplicate field
// `name`", an unexpected value) and ends with " at line L column C".
Result<OfficialRegistryResponse> read_official_response(std::string_view body);

// The servers of an answer, moved out of their envelopes, in answer order.
std::vector<OfficialRegistryServer> take_servers(OfficialRegistryResponse response);

// The written forms: every key of the record, in ascending byte order; a
// field without a value or an absent list is null, an empty list [], and
// `transport` the value as read (its object keys sorted, too).
nlohmann::json package_info_json(const records::PackageInfo& package);
nlohmann::json package_argument_json(const records::PackageArgument& argument);
nlohmann::json environment_variable_json(const records::EnvironmentVariable& variable);
// A whole list in those forms, as a server's stored metadata keeps it: an
// array of objects, or null for no list.
nlohmann::json package_list_json(const std::optional<std::vector<records::PackageInfo>>& packages);
nlohmann::json environment_list_json(
    const std::optional<std::vector<records::EnvironmentVariable>>& variables);

}  // namespace orv::server_discovery
