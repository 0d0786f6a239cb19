// One database and one executable of a backup, as the `databases` and
// `binaries` lists of the backup's `manifest.json` hold them. Every key is
// required. Read from the manifest's JSON text with config::json_record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::records {

struct DbBackupEntry {
  static constexpr std::string_view kName = "DbBackupEntry";
  static constexpr bool kStrictArray = true;
  std::string name;
  std::string live_path;
  std::string backup_filename;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::int32_t db_schema_version = 0;
  void fields(auto& f) {
    f.required("name", name);
    f.required("live_path", live_path);
    f.required("backup_filename", backup_filename);
    f.required("size_bytes", size_bytes);
    f.required("sha256", sha256);
    f.required("db_schema_version", db_schema_version);
  }
  friend bool operator==(const DbBackupEntry&, const DbBackupEntry&) = default;
};

struct BinaryBackupEntry {
  static constexpr std::string_view kName = "BinaryBackupEntry";
  static constexpr bool kStrictArray = true;
  std::string name;
  std::string live_path;
  std::string backup_filename;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string version;
  void fields(auto& f) {
    f.required("name", name);
    f.required("live_path", live_path);
    f.required("backup_filename", backup_filename);
    f.required("size_bytes", size_bytes);
    f.required("sha256", sha256);
    f.required("version", version);
  }
  friend bool operator==(const BinaryBackupEntry&, const BinaryBackupEntry&) = default;
};

}  // namespace orv::records
