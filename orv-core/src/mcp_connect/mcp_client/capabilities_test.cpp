/*
 * Checks discover_capabilities against a fake transport that needs no server. Each case gives
 * three listing sizes, with -1 standing for a failed listing, and the summary expected from them.
 * The fake also notes one letter per listing call, so the test pins the order of the calls and
 * that each is made once, even when an earlier one fails.
 */
#include "mcp_client/capabilities.h"

#include <gtest/gtest.h>

#include "mcp_client/transport.h"
#include "records/mcp_catalogue.h"

namespace orv::mcp_client {
namespace {

// A transport whose three listings return given counts, or fail (-1).
class ListingTransport final : public MCPTransport {
 public:
  ListingTransport(int tools, int prompts, int resources) : tools_(tools), prompts_(prompts), resources_(resources) {}
  std::string debug_string() const override { return "ListingTransport"; }
  Status connect() override { return {}; }
  // An error serves here because discover_capabilities calls nothing but the three listings; the
  // same holds for call_tool.
  Result<nlohmann::json> initialize() override { return fail("unused"); }
  Status send_notification() override { return {}; }
  Result<std::vector<Tool>> list_tools() override {
    order_ += 't';
    return make<Tool>(tools_);
  }
  Result<std::vector<Prompt>> list_prompts() override {
    order_ += 'p';
    return make<Prompt>(prompts_);
  }
  Result<std::vector<Resource>> list_resources() override {
    order_ += 'r';
    return make<Resource>(resources_);
  }
  Result<nlohmann::json> call_tool(std::string_view, const nlohmann::json&) override { return fail("unused"); }
  bool is_connected() const override { return true; }
  const std::string& order() const { return order_; }

 private:
  template <typename T>
  static Result<std::vector<T>> make(int n) {
    // Must come before the cast below, which would turn -1 into a huge size.
    if (n < 0) return fail("listing failed");
    // The elements are default-made, since only their number is looked at.
    return std::vector<T>(static_cast<std::size_t>(n));
  }
  int tools_, prompts_, resources_;
  std::string order_;
};

TEST(DiscoverCapabilities, CountsAndFlagsWithFailedListingsAsEmpty) {
  struct Case {
    int tools, prompts, resources;
    CapabilitySummary want;
  } cases[] = {
      {3, 2, 1, {3, 2, 1, true, true, true}},
      {4, -1, 0, {4, 0, 0, true, false, false}},
      {-1, -1, -1, {0, 0, 0, false, false, false}},
      {0, 1, -1, {0, 1, 0, false, true, false}},
  };
  for (const auto& c : cases) {
    // A new transport for each case, so that order_ starts empty and has to end as exactly "tpr".
    ListingTransport transport(c.tools, c.prompts, c.resources);
    EXPECT_EQ(discover_capabilities(transport), c.want) << c.tools << " " << c.prompts << " " << c.resources;
    EXPECT_EQ(transport.order(), "tpr");
  }
}

}  // namespace
}  // namespace orv::mcp_client
