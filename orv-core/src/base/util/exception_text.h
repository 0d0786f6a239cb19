// The text of an exception caught at a boundary that turns it into an error
// value.
#pragma once

#include <exception>
#include <string>

namespace orv::util {

// What the exception says (`what()` of a std::exception); empty when it is
// of another type and carries no text.
std::string exception_message(const std::exception_ptr& error);

}  // namespace orv::util
