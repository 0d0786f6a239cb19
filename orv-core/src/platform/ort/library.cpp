// Opening ONNX Runtime with dlopen and binding its C API.
#include "ort/library.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "ort/c_api.h"

namespace orv::ort {

Result<const Library*> Library::open(const std::filesystem::path& path) {
  // Never destroyed: a model held by a static of its own (the embedding
  // slots) releases its session through the library when the process exits,
  // which may be after these would otherwise be gone. The handles stay open
  // for the process anyway.
  static std::mutex& mutex = *new std::mutex;
  static auto& opened = *new std::map<std::filesystem::path, std::unique_ptr<Library>>;
  static auto& apis = *new std::map<std::filesystem::path, std::unique_ptr<c::Api>>;
  std::lock_guard lock(mutex);
  if (auto it = opened.find(path); it != opened.end()) return it->second.get();

  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail("cannot load ONNX Runtime from " + path.string() + ": " + (why ? why : "unknown loader error"));
  }
  auto get_base = reinterpret_cast<c::GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  if (get_base == nullptr) {
    ::dlclose(handle);
    return fail(path.string() + " is not ONNX Runtime: it has no OrtGetApiBase");
  }
  const c::ApiBase* base = get_base();
  const void* table = base ? base->GetApi(c::kApiVersion) : nullptr;
  if (table == nullptr) {
    // The handle stays open: the runtime may have started threads already.
    return fail("ONNX Runtime at " + path.string() + " (version " +
                std::string(base && base->GetVersionString ? base->GetVersionString() : "unknown") +
                ") does not offer C API version " + std::to_string(c::kApiVersion));
  }
  auto api = std::make_unique<c::Api>();
  c::bind_api(static_cast<const void* const*>(table), *api);
  auto lib = std::make_unique<Library>(path, base, api.get());
  const Library* out = lib.get();
  apis.emplace(path, std::move(api));
  opened.emplace(path, std::move(lib));
  return out;
}

std::string Library::version() const {
  const char* v = base_->GetVersionString();
  return v ? v : "";
}

Status check(const c::Api& api, OrtStatus* status) {
  if (status == nullptr) return {};
  const char* message = api.GetErrorMessage(status);
  Error error(message ? message : "ONNX Runtime failed without a message", api.GetErrorCode(status));
  api.ReleaseStatus(status);
  return std::unexpected(std::move(error));
}

}  // namespace orv::ort
