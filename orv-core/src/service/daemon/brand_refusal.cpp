// The brand-mode refusal; see brand_refusal.h.
#include "daemon/brand_refusal.h"

#include <string>
#include <string_view>

#include "daemon/dispatcher.h"
#include "principal/principal.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

constexpr std::string_view kBrandReason = "brand_mode_requires_member_principal";

bool names_member_principal(const nlohmann::json& request) {
  if (!request.is_object()) return false;
  auto payload = request.find("payload");
  if (payload == request.end() || !payload->is_object()) return false;
  auto principal = payload->find("principal");
  return principal != payload->end() && principal->is_string() &&
         principal::is_valid_member_or_hub_id(principal->get_ref<const std::string&>());
}

}  // namespace

std::optional<nlohmann::json> brand_mode_refusal(BrandGuard guard, const nlohmann::json& request,
                                                 bool brand) {
  if (!brand) return std::nullopt;
  const bool refused = guard == BrandGuard::refused ||
                       (guard == BrandGuard::member_principal && !names_member_principal(request));
  if (!refused) return std::nullopt;
  return nlohmann::json{
      {"ok", true},
      {"reason", kBrandReason},
      {"data",
       {{"additional_context", ""},
        {"reason", kBrandReason},
        {"results", nlohmann::json::array()}}},
  };
}

}  // namespace orv::daemon
