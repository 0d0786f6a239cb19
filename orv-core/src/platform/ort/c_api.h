// The part of ONNX Runtime's C API that orv calls, declared by hand: the
// library ships no header we may use. The runtime hands out one table of
// function pointers (OrtApi); member i sits at byte offset i * sizeof(void*),
// and the table only ever grows at its end, so each entry is named by its
// index. Every index and parameter list here is proven against the shipped
// library by ort/ort_test.cpp.
//
// Only ort/ includes this header; the rest of orv uses the RAII types of
// ort/session.h and ort/env.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct OrtStatus;
struct OrtEnv;
struct OrtThreadingOptions;
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;
struct OrtCustomHandleType;
}

namespace orv::ort::c {

// The API version orv asks for: the runtime answers every version from 1 up
// to its own and null above it.
inline constexpr std::uint32_t kApiVersion = 31;

// Enum values, passed as int.
enum ErrorCode : int { kOk = 0, kFail = 1, kInvalidArgument = 2 };
enum LoggingLevel : int { kLogVerbose = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };
enum ElementType : int { kFloat = 1, kInt64 = 7 };
enum GraphOptimizationLevel : int { kDisableAll = 0, kEnableBasic = 1, kEnableExtended = 2, kEnableAll = 99 };
enum AllocatorType : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };

using ThreadHandle = const OrtCustomHandleType*;
using ThreadWorkerFn = void (*)(void* param);
using CreateThreadFn = ThreadHandle (*)(void* options, ThreadWorkerFn worker, void* param);
using JoinThreadFn = void (*)(ThreadHandle thread);

struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();

// The entries orv calls, bound from the table by index (see bind_api).
struct Api {
  // Status
  OrtStatus* (*CreateStatus)(int code, const char* message);                          // 0
  int (*GetErrorCode)(const OrtStatus*);                                               // 1
  const char* (*GetErrorMessage)(const OrtStatus*);                                    // 2
  void (*ReleaseStatus)(OrtStatus*);                                                   // 93
  // Environment and the global thread pool
  OrtStatus* (*CreateEnv)(int level, const char* log_id, OrtEnv** out);               // 3
  OrtStatus* (*CreateEnvWithGlobalThreadPools)(int level, const char* log_id, const OrtThreadingOptions* tp,
                                               OrtEnv** out);                          // 119
  OrtStatus* (*CreateThreadingOptions)(OrtThreadingOptions** out);                     // 121
  void (*ReleaseThreadingOptions)(OrtThreadingOptions*);                               // 122
  OrtStatus* (*SetGlobalIntraOpNumThreads)(OrtThreadingOptions*, int n);               // 147
  OrtStatus* (*SetGlobalInterOpNumThreads)(OrtThreadingOptions*, int n);               // 148
  OrtStatus* (*SetGlobalSpinControl)(OrtThreadingOptions*, int allow_spinning);        // 149
  OrtStatus* (*SetGlobalCustomCreateThreadFn)(OrtThreadingOptions*, CreateThreadFn);   // 199
  OrtStatus* (*SetGlobalCustomThreadCreationOptions)(OrtThreadingOptions*, void*);     // 200
  OrtStatus* (*SetGlobalCustomJoinThreadFn)(OrtThreadingOptions*, JoinThreadFn);       // 201
  // Session options
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);                         // 10
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                                   // 100
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int level);       // 23
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int n);                       // 24
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions*, int n);                       // 25
  OrtStatus* (*DisablePerSessionThreads)(OrtSessionOptions*);                          // 120
  OrtStatus* (*SessionOptionsAppendExecutionProvider)(OrtSessionOptions*, const char* name,
                                                      const char* const* keys, const char* const* values,
                                                      std::size_t count);              // 216
  // Sessions
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out);  // 7
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv*, const void* bytes, std::size_t size,
                                       const OrtSessionOptions*, OrtSession** out);     // 8
  void (*ReleaseSession)(OrtSession*);                                                 // 95
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                    std::size_t output_count, OrtValue** outputs);                     // 9
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t* out);             // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);            // 31
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);   // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);  // 37
  // Allocator and memory description
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                    // 78
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p);                                 // 76
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);  // 69
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                                           // 94
  // Values
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t rank, int type,
                                               OrtValue** out);                        // 49
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);                           // 51
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);  // 65
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);      // 60
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);  // 61
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t* dims, std::size_t length);  // 62
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);  // 64
  void (*ReleaseValue)(OrtValue*);                                                     // 96
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);                   // 99
  // Build information
  const char* (*GetBuildInfoString)();                                                 // 254
};

// Fills `api` from the runtime's table. Every index is below the size of the
// table of API version 15, which the runtime of version 31 extends.
void bind_api(const void* const* table, Api& api);

// Name and index of every entry bind_api fills, in the order of Api's
// members, and the address bind_api stored for it: the test walks this list
// to prove each declaration against the library.
struct BoundEntry {
  const char* name;
  std::size_t index;
  const void* address;
};
std::size_t bound_entry_count();
BoundEntry bound_entry(const Api& api, std::size_t i);

}  // namespace orv::ort::c
