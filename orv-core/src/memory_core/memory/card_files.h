// Naming rules for the card files of a cards folder: which directory
// entries are card files, and the card name each one carries. Pure and
// thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orv::memory::cards {

// The card name of a directory entry: its file name (as UTF-8 text, bytes
// that do not decode becoming U+FFFD) up to the first ".toml". Nothing when
// the name is empty, starts with ".", is at most 4 bytes, or does not end
// in ".toml". The entry is not read: only its path counts.
std::optional<std::string> toml_stem(const std::filesystem::directory_entry& entry);

}  // namespace orv::memory::cards
