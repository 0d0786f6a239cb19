// The organisation names of a text, as the entity layer finds them: up to
// five capitalised words ending in a legal or business suffix ("Acme Labs",
// "Northwind Partners LLC"). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::entities {

// The names in text order, each without its trailing full stops and then
// trimmed ("Acme Inc." gives "Acme Inc").
// Never fails: text that is not valid UTF-8 is searched after repair.
std::vector<std::string> org_names(std::string_view text);

}  // namespace orv::memory::entities
