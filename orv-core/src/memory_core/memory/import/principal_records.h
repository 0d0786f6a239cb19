// The records of a principal's memory: one fact of a principal batch and the
// batch itself, as `mem principal-apply --stdin-json` reads them from
// standard input; one fact row of a principal as `mem principal-facts` prints
// it; and the index `sources.json` of a principal's folder with its entries.
// Read from JSON with config::json_record; the index is written with
// sources_json_text.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::import::principal {

struct Fact {
  static constexpr std::string_view kName = "Fact";
  static constexpr bool kStrictArray = true;
  std::string text;
  std::optional<std::string> tag;
  void fields(auto& f) {
    f.required("text", text);
    f("tag", tag);
  }
  friend bool operator==(const Fact&, const Fact&) = default;
};

// One batch of facts from one source for one member or brand principal.
// Members with other names are skipped.
struct ApplyRequest {
  static constexpr std::string_view kName = "ApplyRequest";
  static constexpr bool kStrictArray = true;
  std::string principal;
  std::string source;
  bool replace_source = false;
  std::vector<Fact> facts;
  void fields(auto& f) {
    f.required("principal", principal);
    f.required("source", source);
    f("replace_source", replace_source);
    f("facts", facts);
  }
  friend bool operator==(const ApplyRequest&, const ApplyRequest&) = default;
};

// An element of the "facts" list of `mem principal-facts`: written as
// {"source": …, "text": …}, in this order.
struct PrincipalFactRow {
  static constexpr std::string_view kName = "PrincipalFactRow";
  std::string source;  // the source the fact came from
  std::string text;
  void fields(auto& f) {
    f.required("source", source);
    f.required("text", text);
  }
  friend bool operator==(const PrincipalFactRow&, const PrincipalFactRow&) = default;
};

// One source of a principal: the name of its facts file (a single file name
// inside the principal's folder) and, when the writer knew it, the SHA-256
// of the source's content (64 lower-case hex digits). Read as an object
// ("file" required; "hash" a string or null; other members skipped; a
// member given twice refused) or as the array [file] or [file, hash].
struct SourceEntry {
  static constexpr std::string_view kName = "SourceEntry";
  static constexpr bool kStrictArray = true;
  std::string file;
  std::optional<std::string> hash;
  void fields(auto& f) {
    f.required("file", file);
    f("hash", hash);
  }
  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

// The written form of an entry: "file", then "hash" only when there is one
// (never null).
nlohmann::ordered_json source_entry_json(const SourceEntry& entry);

// `sources.json` of a principal's folder: the principal's id (empty when
// absent) and its sources by source key, in key order (empty when absent;
// a key written twice keeps its later entry). Also read as the array
// [principal, sources].
struct PrincipalSources {
  static constexpr std::string_view kName = "PrincipalSources";
  static constexpr bool kStrictArray = true;
  std::string principal;
  std::map<std::string, SourceEntry> sources;
  void fields(auto& f) {
    f("principal", principal);
    f("sources", sources);
  }
  friend bool operator==(const PrincipalSources&, const PrincipalSources&) = default;
};

// The file's text: JSON indented by two spaces per level, "principal" first,
// then "sources" with its keys in byte order, each entry as
// source_entry_json writes it; no line feed after the closing brace.
std::string sources_json_text(const PrincipalSources& sources);

}  // namespace orv::memory::import::principal
