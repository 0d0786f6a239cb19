// Opening and running ONNX Runtime sessions through the declared C API.
#include "ort/session.h"

#include <algorithm>
#include <cstring>

#include "ort/c_api.h"
#include "ort/env.h"
#include "ort/library.h"

namespace orv::ort {
namespace {

// Free is a pointer to a member of Api, and that member is itself a function pointer, so
// (api.*Free)(p) first picks the entry from the bound table and then calls it. The create calls
// write through &x.p; when one fails and leaves p null, the destructor has nothing to release.
// Copying is deleted because two owners would release the same object twice.
template <class T, void (*c::Api::*Free)(T*)>
struct Owned {
  const c::Api& api;
  T* p = nullptr;
  explicit Owned(const c::Api& a) : api(a) {}
  Owned(const Owned&) = delete;
  ~Owned() {
    if (p != nullptr) (api.*Free)(p);
  }
};
using OwnedOptions = Owned<OrtSessionOptions, &c::Api::ReleaseSessionOptions>;
using OwnedMemoryInfo = Owned<OrtMemoryInfo, &c::Api::ReleaseMemoryInfo>;
using OwnedShape = Owned<OrtTensorTypeAndShapeInfo, &c::Api::ReleaseTensorTypeAndShapeInfo>;

// Holds runtime values so that every return path of Session::run releases them. Inputs are pushed
// one by one as they are created; outputs start as null slots that Run fills.
struct OwnedValues {
  const c::Api& api;
  std::vector<OrtValue*> values;
  ~OwnedValues() {
    for (OrtValue* v : values) api.ReleaseValue(v);
  }
};

// Options for a session in this process's environment; providers the runtime
// refuses are listed in `skipped`.
Result<void> build_options(const c::Api& api, const ProcessEnv& env, const SessionConfig& config,
                           OrtSessionOptions* opts, std::vector<std::string>& skipped) {
  if (auto s = check(api, api.SetSessionGraphOptimizationLevel(opts, c::kEnableAll)); !s) return s;
  // With the global pool in effect the session gives up threads of its own, and
  // config.intra_op_threads is ignored. Without it, a count of 0 or less leaves the runtime's
  // default thread settings in place.
  if (env.global_pool) {
    if (auto s = check(api, api.DisablePerSessionThreads(opts)); !s) return s;
  } else if (config.intra_op_threads > 0) {
    if (auto s = check(api, api.SetIntraOpNumThreads(opts, config.intra_op_threads)); !s) return s;
    if (auto s = check(api, api.SetInterOpNumThreads(opts, 1)); !s) return s;
  }
  for (const ProviderRequest& p : config.providers) {
    // The CPU provider is built into the runtime and is its fallback, so it needs no request.
    if (p.name == "CPU") continue;
    // Parallel arrays: keys[i] belongs to values[i]. The pointers borrow the strings of p.options,
    // so the arrays serve only this one call.
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : p.options) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    // A refused provider does not fail the session. Its name and the runtime's message are
    // recorded, as in "CoreML: ...", and the loop goes on to the next one.
    if (auto s = check(api, api.SessionOptionsAppendExecutionProvider(opts, p.name.c_str(), keys.data(),
                                                                      values.data(), keys.size()));
        !s)
      skipped.push_back(p.name + ": " + s.error().message());
  }
  return {};
}

Result<std::vector<std::string>> names(const c::Api& api, const OrtSession* s, bool inputs) {
  std::size_t count = 0;
  if (auto st = check(api, inputs ? api.SessionGetInputCount(s, &count) : api.SessionGetOutputCount(s, &count)); !st)
    return std::unexpected(st.error());
  // The default allocator belongs to the runtime and is not released here; it is needed to free
  // the names it hands out below.
  OrtAllocator* alloc = nullptr;
  if (auto st = check(api, api.GetAllocatorWithDefaultOptions(&alloc)); !st) return std::unexpected(st.error());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    auto st = check(api, inputs ? api.SessionGetInputName(s, i, alloc, &name) : api.SessionGetOutputName(s, i, alloc, &name));
    if (!st) return std::unexpected(st.error());
    // The name is copied before AllocatorFree takes the runtime's buffer back.
    out.emplace_back(name ? name : "");
    (void)check(api, api.AllocatorFree(alloc, name));
  }
  return out;
}

}  // namespace

// Release goes through the Library's table, so the Library has to outlive the session;
// Library::open keeps each one for the life of the process.
void Session::Release::operator()(OrtSession* s) const { lib->api().ReleaseSession(s); }

// Wraps `s` in a Session before anything can fail, so an error while reading the names releases it
// on return.
Result<Session> Session::finish(const Library& lib, OrtSession* s, std::vector<std::string> skipped) {
  Session session(lib, s);
  auto in = names(lib.api(), s, true);
  if (!in) return std::unexpected(in.error());
  auto out = names(lib.api(), s, false);
  if (!out) return std::unexpected(out.error());
  session.inputs_ = std::move(*in);
  session.outputs_ = std::move(*out);
  session.skipped_ = std::move(skipped);
  return session;
}

namespace {

// A session just created, and the providers its options left out.
struct Created {
  // A plain pointer that this struct does not release; open and from_bytes pass it straight to
  // finish, which takes ownership.
  OrtSession* session = nullptr;
  std::vector<std::string> skipped;
};

// Builds the options for `config` in the process environment and hands both
// to `create`, which makes the session from wherever the model is.
template <class Create>
Result<Created> create_session(const Library& lib, const SessionConfig& config, Create&& create) {
  const c::Api& api = lib.api();
  // This may create the plain environment, which settles the matter for the process: a later
  // commit_environment then reports EnvironmentWithoutPool.
  auto env = process_environment(lib);
  if (!env) return std::unexpected(env.error());
  // The options are only needed while the session is being created, so they are released when this
  // function returns.
  OwnedOptions opts{api};
  if (auto s = check(api, api.CreateSessionOptions(&opts.p)); !s) return std::unexpected(s.error());
  Created made;
  if (auto s = build_options(api, *env, config, opts.p, made.skipped); !s) return std::unexpected(s.error());
  if (auto s = create(api, env->env, opts.p, &made.session); !s) return std::unexpected(s.error());
  return made;
}

}  // namespace

Result<Session> Session::open(const Library& lib, const std::filesystem::path& model, const SessionConfig& config) {
  auto made = create_session(lib, config, [&](const c::Api& api, auto* env, auto* opts, OrtSession** out) -> Status {
    // The context is added only here, so a failure of the environment or the options comes back
    // without "open model".
    if (auto s = check(api, api.CreateSession(env, model.c_str(), opts, out)); !s)
      return std::unexpected(s.error().context("open model " + model.string()));
    return {};
  });
  if (!made) return std::unexpected(made.error());
  return finish(lib, made->session, std::move(made->skipped));
}

Result<Session> Session::from_bytes(const Library& lib, std::span<const std::byte> model, const SessionConfig& config) {
  auto made = create_session(lib, config, [&](const c::Api& api, auto* env, auto* opts, OrtSession** out) -> Status {
    if (auto s = check(api, api.CreateSessionFromArray(env, model.data(), model.size(), opts, out)); !s)
      return std::unexpected(s.error().context("open model from memory"));
    return {};
  });
  if (!made) return std::unexpected(made.error());
  return finish(lib, made->session, std::move(made->skipped));
}

bool Session::has_input(std::string_view name) const {
  return std::find(inputs_.begin(), inputs_.end(), name) != inputs_.end();
}
bool Session::has_output(std::string_view name) const {
  return std::find(outputs_.begin(), outputs_.end(), name) != outputs_.end();
}

Result<std::vector<FloatTensor>> Session::run(std::span<const Int64Input> inputs, std::span<const std::string> outputs) {
  const c::Api& api = lib_->api();
  // One description of CPU memory serves all the inputs, whose buffers belong to the caller.
  OwnedMemoryInfo mem{api};
  if (auto s = check(api, api.CreateCpuMemoryInfo(c::kArenaAllocator, c::kMemTypeDefault, &mem.p)); !s)
    return std::unexpected(s.error());

  OwnedValues in_values{api, {}};
  std::vector<const char*> in_names;
  for (const Int64Input& in : inputs) {
    // Starting at 1 makes an empty shape, a scalar, ask for one value; {2, 3} asks for 6. A
    // negative dimension counts as 0 instead of wrapping to a huge unsigned number.
    std::size_t count = 1;
    for (std::int64_t d : in.shape) count *= d < 0 ? 0 : static_cast<std::size_t>(d);
    // Two ids under shape {1, 3} stop here with 2 against 3, before the runtime sees the buffer.
    if (count != in.data.size())
      return fail("input " + in.name + " holds " + std::to_string(in.data.size()) + " values, its shape asks for " +
                  std::to_string(count));
    OrtValue* v = nullptr;
    // The runtime only reads inputs; its signature takes a mutable pointer.
    void* data = const_cast<std::int64_t*>(in.data.data());
    // The tensor wraps the caller's buffer without copying it, so in.data must stay alive and
    // unchanged until Run has returned.
    if (auto s = check(api, api.CreateTensorWithDataAsOrtValue(mem.p, data, in.data.size() * sizeof(std::int64_t),
                                                              in.shape.data(), in.shape.size(), c::kInt64, &v));
        !s)
      return std::unexpected(s.error().context("input " + in.name));
    in_values.values.push_back(v);
    in_names.push_back(in.name.c_str());
  }

  std::vector<const char*> out_names;
  for (const std::string& n : outputs) out_names.push_back(n.c_str());
  // A null slot asks the runtime to allocate that output itself. The vector then owns the results
  // and releases them on return, after their data has been copied out.
  OwnedValues out_values{api, std::vector<OrtValue*>(outputs.size(), nullptr)};
  // Names and values are matched by position, in_names[i] with in_values.values[i] and likewise
  // for the outputs. The null argument means default run options.
  if (auto s = check(api, api.Run(session_.get(), nullptr, in_names.data(), in_values.values.data(), in_names.size(),
                                  out_names.data(), out_names.size(), out_values.values.data()));
      !s)
    return std::unexpected(s.error().context("run the model"));

  std::vector<FloatTensor> result;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    OrtValue* v = out_values.values[i];
    // Declared inside the loop so that each output's shape information is released before the next
    // is read.
    OwnedShape info{api};
    if (auto s = check(api, api.GetTensorTypeAndShape(v, &info.p)); !s)
      return std::unexpected(s.error().context("output " + outputs[i]));
    int type = 0;
    std::size_t rank = 0, count = 0;
    if (auto s = check(api, api.GetTensorElementType(info.p, &type)); !s) return std::unexpected(s.error());
    // The copy below counts in sizeof(float), so other element types must be refused first; an
    // int64 output is reported as type 7.
    if (type != c::kFloat)
      return fail("output " + outputs[i] + " holds elements of type " + std::to_string(type) + ", not float");
    // The rank is read first because GetDimensions writes into a buffer the caller has already
    // sized.
    if (auto s = check(api, api.GetDimensionsCount(info.p, &rank)); !s) return std::unexpected(s.error());
    FloatTensor t;
    t.shape.resize(rank);
    if (auto s = check(api, api.GetDimensions(info.p, t.shape.data(), rank)); !s) return std::unexpected(s.error());
    // The element count is the product of the dimensions: {2, 3, 384} gives 2304 floats to reserve
    // and copy.
    if (auto s = check(api, api.GetTensorShapeElementCount(info.p, &count)); !s) return std::unexpected(s.error());
    void* data = nullptr;
    // This pointer leads into memory owned by `v`, which out_values releases on return, so the
    // result needs its own copy.
    if (auto s = check(api, api.GetTensorMutableData(v, &data)); !s) return std::unexpected(s.error());
    t.data.resize(count);
    // An empty tensor may have no data pointer, and memcpy must not be given null even for zero
    // bytes.
    if (count > 0) std::memcpy(t.data.data(), data, count * sizeof(float));
    result.push_back(std::move(t));
  }
  return result;
}

}  // namespace orv::ort
