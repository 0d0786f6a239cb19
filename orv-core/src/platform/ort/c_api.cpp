// Binding the declared entries of ONNX Runtime's C API to the table the
// runtime hands out.
#include "ort/c_api.h"

namespace orv::ort::c {

// name, index in OrtApi
#define ORV_ORT_ENTRIES(X)                                                                          \
  X(CreateStatus, 0) X(GetErrorCode, 1) X(GetErrorMessage, 2) X(ReleaseStatus, 93) X(CreateEnv, 3)   \
  X(CreateEnvWithGlobalThreadPools, 119) X(CreateThreadingOptions, 121)            \
  X(ReleaseThreadingOptions, 122) X(SetGlobalIntraOpNumThreads, 147) X(SetGlobalInterOpNumThreads, 148) \
  X(SetGlobalSpinControl, 149) X(SetGlobalCustomCreateThreadFn, 199)                                  \
  X(SetGlobalCustomThreadCreationOptions, 200) X(SetGlobalCustomJoinThreadFn, 201)                    \
  X(CreateSessionOptions, 10) X(ReleaseSessionOptions, 100) X(SetSessionGraphOptimizationLevel, 23)  \
  X(SetIntraOpNumThreads, 24) X(SetInterOpNumThreads, 25) X(DisablePerSessionThreads, 120)           \
   X(SessionOptionsAppendExecutionProvider, 216) X(CreateSession, 7)    \
  X(CreateSessionFromArray, 8) X(ReleaseSession, 95) X(Run, 9) X(SessionGetInputCount, 30)           \
  X(SessionGetOutputCount, 31) X(SessionGetInputName, 36) X(SessionGetOutputName, 37)                \
  X(GetAllocatorWithDefaultOptions, 78) X(AllocatorFree, 76) X(CreateCpuMemoryInfo, 69)              \
  X(ReleaseMemoryInfo, 94) X(CreateTensorWithDataAsOrtValue, 49) X(GetTensorMutableData, 51)         \
  X(GetTensorTypeAndShape, 65) X(GetTensorElementType, 60) X(GetDimensionsCount, 61)                 \
  X(GetDimensions, 62) X(GetTensorShapeElementCount, 64) X(ReleaseValue, 96)                         \
  X(ReleaseTensorTypeAndShapeInfo, 99) X(GetBuildInfoString, 254)

// Expands the entry list into one assignment per entry: ReleaseStatus, listed with 93, becomes
// api.ReleaseStatus = table[93], cast to that member's type. Neither the pointer nor the table's
// length is checked here, so the caller passes a non-null table that reaches the highest index
// listed, 254.
void bind_api(const void* const* table, Api& api) {
// The target type comes from the member, not from the table, so a wrong index still compiles and
// only shows when the entry is called.
#define ORV_BIND(name, index) api.name = reinterpret_cast<decltype(api.name)>(const_cast<void*>(table[index]));
  ORV_ORT_ENTRIES(ORV_BIND)
#undef ORV_BIND
}

namespace {
#define ORV_COUNT(name, index) +1
// Expands to 0 +1 +1 and so on, a compile-time constant that follows the list without a number to
// maintain by hand.
constexpr std::size_t kEntryCount = 0 ORV_ORT_ENTRIES(ORV_COUNT);
#undef ORV_COUNT
// Every member of Api is bound, and bound once.
static_assert(sizeof(Api) == kEntryCount * sizeof(void*));
}  // namespace

std::size_t bound_entry_count() { return kEntryCount; }

// Rebuilds the whole array from `api` on each call and returns a copy of one element. `i` must be
// below bound_entry_count(); it is not checked.
BoundEntry bound_entry(const Api& api, std::size_t i) {
  const BoundEntry all[] = {
#define ORV_ENTRY(name, index) BoundEntry{#name, index, reinterpret_cast<const void*>(api.name)},
      ORV_ORT_ENTRIES(ORV_ENTRY)
#undef ORV_ENTRY
  };
  static_assert(sizeof(all) / sizeof(all[0]) == kEntryCount);
  return all[i];
}

}  // namespace orv::ort::c
