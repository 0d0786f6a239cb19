// The document tools an assistant uses on the person's library:
// qc_doc_list finds documents (by a question or without one) and
// qc_doc_read reads one document's body by its id. A client sees only the
// documents that have at least one chunk in its vault; any other reads as
// an unknown id.
//
// The library work runs on a blocking thread of its own, on a read-only
// connection of its own to memory.db; the calling thread only waits for it.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/library_cards.h"
#include "memory/library_sections.h"
#include "util/error.h"

namespace orv::mcp_server {

struct ServerContext;

// The arguments of qc_doc_list, read leniently: "query" trimmed (none when
// blank or not a text), "top_k" a non-negative JSON integer clamped to 1..20
// (default 5).
struct DocListArguments {
  std::optional<std::string> query;
  std::size_t top_k = 5;
  friend bool operator==(const DocListArguments&, const DocListArguments&) = default;
};
DocListArguments read_doc_list_arguments(const nlohmann::json& arguments);

// The arguments of qc_doc_read: "id" a signed 64-bit integer (a JSON integer
// or a trimmed decimal text with an optional sign), "section" trimmed (none
// when blank or not a text), "max_chars" a non-negative JSON integer clamped
// to 500..40000 (default 6000). Fails with "'id' is required" or "'id' must
// be a document id from qc_doc_list".
struct DocReadArguments {
  std::int64_t id = 0;
  std::optional<std::string> section;
  std::size_t max_chars = 6000;
  friend bool operator==(const DocReadArguments&, const DocReadArguments&) = default;
};
Result<DocReadArguments> read_doc_read_arguments(const nlohmann::json& arguments);

// The documents of `vault` for the question (or listed without one), at
// most `top_k` ranked ones plus the library's topic hits, on a read-only
// connection to `memory_db`. A vault that does not exist holds no document.
Result<std::vector<memory::cards::CardHit>> list_vault_documents(
    const std::filesystem::path& memory_db, const std::optional<std::string>& query,
    std::size_t top_k, std::string_view vault);

// Document `id`'s title and body (filtered by `section`, within
// `max_chars`), when one of its chunks is in `vault`; otherwise the same
// no-row error as an id that does not exist.
Result<memory::cards::SourceSection> read_vault_document(const std::filesystem::path& memory_db,
                                                         std::int64_t id,
                                                         const std::optional<std::string>& section,
                                                         std::size_t max_chars,
                                                         std::string_view vault);

// "(no documents in the library yet)" for none, else each document as
// "── id: {} · {} ({}, {} chunks)\n{card}", joined by a blank line.
std::string render_document_list(const std::vector<memory::cards::CardHit>& documents);

// The tools.
Result<nlohmann::json> tool_doc_list(const nlohmann::json& arguments, const ServerContext& context);
Result<nlohmann::json> tool_doc_read(const nlohmann::json& arguments, const ServerContext& context);

}  // namespace orv::mcp_server
