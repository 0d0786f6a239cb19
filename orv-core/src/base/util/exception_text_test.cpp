// Tests of the text taken from a caught exception.
#include "util/exception_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orv::util {
namespace {

TEST(ExceptionMessage, StandardExceptionGivesItsTextAnyOtherNone) {
  EXPECT_EQ(exception_message(std::make_exception_ptr(std::runtime_error("dylib missing"))),
            "dylib missing");
  EXPECT_EQ(exception_message(std::make_exception_ptr(std::runtime_error(""))), "");
  EXPECT_EQ(exception_message(std::make_exception_ptr(42)), "");
}

}  // namespace
}  // namespace orv::util
