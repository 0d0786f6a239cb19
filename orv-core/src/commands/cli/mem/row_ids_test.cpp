// Row identifiers keep order and mark rows without one.
#include "cli/mem/row_ids.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::cli::mem {
namespace {

TEST(RowIds, InOrderWithNullForMissing) {
  const auto rows = nlohmann::json::parse(R"([{"id":"a1"},{"text":"x"},{"id":7},3,{"id":null}])");
  EXPECT_EQ(row_ids(rows).dump(), R"(["a1",null,7,null,null])");
  EXPECT_EQ(row_ids(nlohmann::json::object()).dump(), "[]");
}

}  // namespace
}  // namespace orv::cli::mem
