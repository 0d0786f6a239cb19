// The text of one content part of an imported chat message: a plain string
// or an object's "text"; any other part (an image, a file) stands in as
// "[image]". Pure and thread-safe.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orv::memory::import {

// A non-blank string, or an object whose "text" is a non-blank string, gives
// that string untrimmed; other objects and arrays give "[image]"; a blank
// string, null, a boolean or a number gives nothing.
std::optional<std::string> content_part_text(const nlohmann::json& part);

}  // namespace orv::memory::import
