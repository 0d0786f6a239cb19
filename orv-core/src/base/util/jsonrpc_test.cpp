// The JSON-RPC envelopes, byte for byte as they go on the wire.
#include "util/jsonrpc.h"

#include <gtest/gtest.h>

namespace orv::util::jsonrpc {
namespace {

using nlohmann::json;

TEST(JsonRpc, EnvelopesDumpWithSortedKeys) {
  EXPECT_EQ(request(7, "tools/call", json{{"name", "x"}}).dump(),
            R"({"id":7,"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})");
  EXPECT_EQ(request("a", "ping").dump(), R"({"id":"a","jsonrpc":"2.0","method":"ping"})");
  EXPECT_EQ(notification("notifications/initialized").dump(),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(notification("notifications/cancelled", json{{"requestId", 3}}).dump(),
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
  EXPECT_EQ(result(nullptr, json::object()).dump(), R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(error(4, -32601, "Method not found").dump(),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace orv::util::jsonrpc
