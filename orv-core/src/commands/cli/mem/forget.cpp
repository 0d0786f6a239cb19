// `mem forget --host`; see forget.h.
#include "cli/mem/forget.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "db/database.h"
#include "memory/chunk_removal.h"
#include "util/text.h"

namespace orv::cli::mem {

std::optional<std::string> bare_host(std::string_view host) {
  // Lowered first, so "WWW.Example.com" loses its prefix as well.
  std::string lowered = util::to_lower(util::trim(host));
  std::string_view bare = lowered;
  while (bare.starts_with("www.")) bare.remove_prefix(4);
  // A word count other than one catches white space inside the host, as in "a b"; the slash test
  // turns away pasted URLs and paths.
  if (bare.empty() || bare.find('/') != std::string_view::npos ||
      util::white_space_words(bare).size() != 1)
    return std::nullopt;
  return std::string(bare);
}

Status forget_host(const std::filesystem::path& memory_db, const ForgetRequest& request,
                   std::ostream& out) {
  const auto host = bare_host(request.host);
  if (!host) return fail("--host must be a bare host like example.com");

  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto counts = memory::removal::forget_host_apply(
      **db, request.undo, *host, memory::removal::subdomain_pattern(*host), request.dry_run);
  if (!counts) return fail(counts.error());

  if (request.json) {
    // The note member is present in every JSON answer and is empty when no library document came
    // from the host.
    const std::string note =
        counts->library_documents_from_host >= 1
            ? "Library documents are counted, not removed — use `mem library remove <id>`"
            : "";
    out << nlohmann::json{{"chunks_matched", counts->chunks_matched},
                          {"chunks_updated", counts->chunks_updated},
                          {"dry_run", request.dry_run},
                          {"host", *host},
                          {"library_documents_from_host", counts->library_documents_from_host},
                          {"note", note},
                          {"ok", true},
                          {"undo", request.undo}}
               .dump()
        << '\n';
    return {};
  }
  // One word serves both lines below: "would be hidden" in a dry run, "hidden" after a real one.
  const std::string_view word = request.undo ? "restored" : "hidden";
  // A dry run reports the matched chunks, since it changes none; a real run reports those actually
  // updated.
  if (request.dry_run)
    out << fmt::format(
        "dry run — {} memories from {} would be {}; {} Library document(s) from this host "
        "untouched\n",
        counts->chunks_matched, *host, word, counts->library_documents_from_host);
  else
    out << fmt::format(
        "{} memories from {} {} (invalid_at {}); {} Library document(s) from this host untouched\n",
        counts->chunks_updated, *host, word, request.undo ? "cleared" : "set",
        counts->library_documents_from_host);
  return {};
}

}  // namespace orv::cli::mem
