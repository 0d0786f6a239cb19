// What the principal store and batch tests share: the member and brand
// principals they write and an embedder that makes no vectors.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "memory/import/import_file.h"
#include "memory/sync.h"

namespace orv::memory::import::principal::testing {

inline const std::string kMember = "m_0123456789abcdef01234567";
inline const std::string kMemberId = "principal:member:acme:" + kMember;
inline const std::string kMemberFolder = "memory/imports/hub/acme/member/" + kMember;
inline const std::string kBrandId = "principal:hub:acme:brand";
inline const std::string kBrandFolder = "memory/imports/hub/acme/brand";

// Chunks are stored without vectors.
inline sync::Embedder no_vectors() {
  sync::Embedder e;
  e.usable = [] { return false; };
  e.embed_documents = [](std::span<const std::string>) -> Result<sync::Vectors> {
    return fail("unused");
  };
  e.embed_queries = [](std::span<const std::string>) -> Result<sync::Vectors> {
    return fail("unused");
  };
  e.model_name = [] { return std::string("test-model"); };
  e.max_chunk_chars = [] { return std::size_t{600}; };
  return e;
}

}  // namespace orv::memory::import::principal::testing
