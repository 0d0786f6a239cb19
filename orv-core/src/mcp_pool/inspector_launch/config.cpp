// The inspector's configuration file; see config.h.
#include "inspector_launch/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::inspector_launch {
namespace {

// Turns the stored server rows into one JSON document and writes it to a temporary file whose
// lifetime is tied to an InspectorConfig. The rows are read and their arguments checked before the
// file is created, so bad data leaves nothing on disk. From then on the InspectorConfig owns the
// descriptor and the path, and `release` gives up both when it is destroyed or assigned over.
Error os_error(std::string what, int err) { return Error(std::strerror(err)).context(std::move(what)); }

Result<nlohmann::json> stored_args(const db::ServerListRow& row) {
  auto parsed = util::parse_json(row.args);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_array()) return fail(Error("arguments of server '" + row.name + "' are not a JSON array"));
  for (const auto& a : *parsed)
    if (!a.is_string()) return fail(Error("arguments of server '" + row.name + "' are not all texts"));
  return std::move(*parsed);
}

// Loops because one write may take part of the bytes: if 100 of 300 are taken, the next call
// starts at byte 100 with 200 left. A call interrupted by a signal is repeated.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write the inspector configuration", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

InspectorConfig::InspectorConfig(std::string path, int fd, std::size_t server_count)
    : path_(std::move(path)), fd_(fd), server_count_(server_count) {}

InspectorConfig::InspectorConfig(InspectorConfig&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      server_count_(other.server_count_) {}

InspectorConfig& InspectorConfig::operator=(InspectorConfig&& other) noexcept {
  // Without this test, assigning an object to itself would delete the file it holds.
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
    server_count_ = other.server_count_;
  }
  return *this;
}

InspectorConfig::~InspectorConfig() { release(); }

// A descriptor of -1 and an empty path mean that nothing is held. Both are reset as they are used,
// so a second call, or one on a moved-from object, does nothing.
void InspectorConfig::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

Result<InspectorConfig> config_from_database(db::Database& db) {
  auto servers = db.list_servers();
  if (!servers) return fail(servers.error());

  // Made an object explicitly, so that an empty server list is written as {} and not as null.
  nlohmann::json members = nlohmann::json::object();
  for (const auto& row : *servers) {
    auto args = stored_args(row);
    if (!args) return fail(args.error());
    members[row.name] = {{"args", std::move(*args)}, {"command", row.command}, {"env", nlohmann::json::object()}};
  }
  const nlohmann::json document = {{"mcpServers", std::move(members)}};

  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(Error(ec.message()).context("find the temporary folder"));
  // mkstemp creates the file 0600 and opened, so no other user ever sees it.
  std::string name = (folder / ".tmpXXXXXX").string();
  // mkstemp writes the chosen name over the six X's, so it needs a writable copy that ends in a
  // null byte.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return fail(os_error("create the inspector configuration in " + folder.string(), errno));
  // Takes ownership before anything is written, so a failed write closes and removes the partial
  // file on return.
  InspectorConfig config(std::string(buffer.data()), fd, servers->size());
  if (auto written = write_all(fd, document.dump(2) + "\n"); !written) return fail(written.error());
  return config;
}

}  // namespace orv::inspector_launch
