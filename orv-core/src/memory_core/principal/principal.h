// Checks of principal identifiers ("principal:<kind>:<id>" and the fixed
// member and hub shapes) that readers run before trusting one. Pure byte
// tests: they allocate nothing and are safe from any thread.
#pragma once

#include <string_view>

namespace orv::principal {

// True for an identifier valid in any form: the member or hub shape when it
// begins with "principal:member:" or "principal:hub:", else the general
// "principal:" kind (1-32 of a-z) ":" id (1-64 of A-Za-z0-9_-).
bool is_valid_principal_id(std::string_view id);

// True for 1-64 of A-Za-z0-9_-: a circle's id, and the id part of the
// general "principal:<kind>:<id>" form.
bool is_circle_id(std::string_view id);

// True only for "principal:member:<slug>:m_<24 lower-case hex>" or
// "principal:hub:<slug>:brand", the slug being 2-20 of a-z0-9-.
bool is_valid_member_or_hub_id(std::string_view id);

// True exactly for "m_" followed by 24 of 0-9a-f (26 bytes in all): the id
// of a member, which memory also uses for its own reference ids.
bool is_memory_ref_id(std::string_view text);

}  // namespace orv::principal
