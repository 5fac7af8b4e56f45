#include "recognition/runners/onnx_runner.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "recognition/runners/runner_errors.h"
#include "recognition/runners/runner_kit.h"

namespace runners {
namespace {

// The C API table of version 11 holds everything used here; asking for it keeps the plug-in
// working with any run time from 1.11 on.
constexpr uint32_t kOrtApiVersion = 11;

const OrtApi* Api() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
  return api;
}

// Reports a failed status with the run time's text; true when it failed.
bool Failed(OrtStatus* status) {
  if (!status) return false;
  ReportError(Api()->GetErrorMessage(status));
  Api()->ReleaseStatus(status);
  return true;
}

size_t ElementBytes(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return 1;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
      return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64:
      return 8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128:
      return 16;
    default:
      return 4;
  }
}

// n*c*h*w of a tensor, or 0 when a dimension is not positive.
size_t TensorFloats(const murv_tensor& t) {
  if (t.n <= 0 || t.c <= 0 || t.h <= 0 || t.w <= 0) return 0;
  return static_cast<size_t>(t.n) * t.c * t.h * t.w;
}

class OnnxRunner final : public murv::Runner {
 public:
  // Step 1 of the factory: the runner with its memory description.
  bool Create() {
    if (Failed(Api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_))) return false;
    if (!memory_) {
      ReportError(kErrAllocation);
      return false;
    }
    return true;
  }

  bool SetUp(const uint8_t* model, size_t length, const RunnerOptions& options) {
    if (!SetUpSession(model, length, options)) {
      ReportError(kErrLoadModel);
      return false;
    }
    return true;
  }

  bool run(const murv_tensor* inputs, int inputCount, murv_tensor* outputs, int outputCount) override {
    const OrtApi* api = Api();
    // Only input 0 is fed; its buffer is described to the run time as exactly n*c*h*w floats.
    const size_t floats = inputs && inputCount >= 1 ? TensorFloats(inputs[0]) : 0;
    if (floats == 0 || !inputs[0].data) {
      ReportError(kErrOnnxNoInput);
      return false;
    }
    const murv_tensor& in = inputs[0];
    int64_t shape[4] = {in.n, in.c, in.h, in.w};
    const int64_t* dims = inputRank_ == 3 ? shape + 1 : shape;
    const size_t rank = inputRank_ == 3 ? 3 : 4;

    OrtValue* input = nullptr;
    if (Failed(api->CreateTensorWithDataAsOrtValue(memory_, in.data, floats * sizeof(float), dims, rank,
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input)))
      return false;
    if (!input) {
      ReportError(kErrAllocation);
      return false;
    }
    std::vector<OrtValue*> values(outputNames_.size(), nullptr);
    const char* inputName = inputNames_[0].c_str();
    bool ok = !Failed(api->Run(session_, nullptr, &inputName, &input, 1, outputPointers_.data(),
                               outputPointers_.size(), values.data()));
    // The caller's array bounds what is written: outputs beyond outputCount are left alone.
    const size_t filled = std::min(values.size(), static_cast<size_t>(std::max(outputCount, 0)));
    for (size_t i = 0; ok && outputs && i < filled; ++i) ok = CopyOutput(values[i], outputs[i]);
    for (OrtValue* v : values)
      if (v) api->ReleaseValue(v);
    api->ReleaseValue(input);
    return ok;
  }

  void release() override { delete this; }
  bool query() override { return false; }

 private:
  ~OnnxRunner() {
    const OrtApi* api = Api();
    if (session_) api->ReleaseSession(session_);
    if (env_) api->ReleaseEnv(env_);
    if (memory_) api->ReleaseMemoryInfo(memory_);
  }

  bool SetUpSession(const uint8_t* model, size_t length, const RunnerOptions& options) {
    const OrtApi* api = Api();
    const int device = OptionInt(options, "device", 0);
    const int thread = OptionInt(options, "thread", 0);
    auto implIt = options.find("impl");
    const std::string impl = implIt == options.end() ? "CPU" : implIt->second;

    if (env_) {
      api->ReleaseEnv(env_);
      env_ = nullptr;
    }
    if (Failed(api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "Default", &env_))) return false;
    if (!env_) return Allocation();

    OrtSessionOptions* so = nullptr;
    if (Failed(api->CreateSessionOptions(&so))) return false;
    if (!so) return Allocation();
    bool ok = AppendProvider(so, impl, device);
    if (ok && thread > 0) ok = !Failed(api->SetIntraOpNumThreads(so, thread));
    if (ok) ok = !Failed(api->SetSessionGraphOptimizationLevel(so, ORT_ENABLE_EXTENDED));
    if (ok) ok = !Failed(api->CreateSessionFromArray(env_, model, length, so, &session_));
    if (ok && !session_) ok = Allocation();
    if (ok) ok = ReadNames();
    api->ReleaseSessionOptions(so);
    return ok;
  }

  bool AppendProvider(OrtSessionOptions* so, const std::string& impl, int device) {
    const OrtApi* api = Api();
    if (impl == "CUDA") {
      OrtCUDAProviderOptions cuda{};
      cuda.device_id = device;
      cuda.cudnn_conv_algo_search = OrtCudnnConvAlgoSearchExhaustive;
      cuda.gpu_mem_limit = SIZE_MAX;
      cuda.arena_extend_strategy = 0;
      cuda.do_copy_in_default_stream = 1;
      cuda.has_user_compute_stream = 0;
      cuda.user_compute_stream = nullptr;
      cuda.default_memory_arena_cfg = nullptr;
      return !Failed(api->SessionOptionsAppendExecutionProvider_CUDA(so, &cuda));
    }
    if (impl == "TRT") {
      // The run time's own defaults for TensorRT, on the chosen device.
      OrtTensorRTProviderOptions trt{};
      trt.device_id = device;
      trt.trt_max_partition_iterations = 1000;
      trt.trt_min_subgraph_size = 1;
      trt.trt_max_workspace_size = size_t{1} << 30;
      return !Failed(api->SessionOptionsAppendExecutionProvider_TensorRT(so, &trt));
    }
    if (impl == "Vino") {
      OrtOpenVINOProviderOptions vino{};
      return !Failed(api->SessionOptionsAppendExecutionProvider_OpenVINO(so, &vino));
    }
    return true;  // "CPU" and anything else: the run time's CPU provider
  }

  bool ReadNames() {
    const OrtApi* api = Api();
    OrtAllocator* allocator = nullptr;
    if (Failed(api->GetAllocatorWithDefaultOptions(&allocator))) return false;
    size_t inputs = 0, outputs = 0;
    if (Failed(api->SessionGetInputCount(session_, &inputs))) return false;
    if (Failed(api->SessionGetOutputCount(session_, &outputs))) return false;
    auto take = [&](char* name, std::vector<std::string>& into) {
      into.emplace_back(name ? name : "");
      if (name) allocator->Free(allocator, name);
    };
    char* name = nullptr;
    if (Failed(api->SessionGetInputName(session_, 0, allocator, &name))) return false;
    take(name, inputNames_);
    for (size_t i = 0; i < outputs; ++i) {
      name = nullptr;
      if (Failed(api->SessionGetOutputName(session_, i, allocator, &name))) return false;
      take(name, outputNames_);
    }
    for (const std::string& n : outputNames_) outputPointers_.push_back(n.c_str());

    // The rank of input 0 decides once whether n is dropped from the run's input shape.
    OrtTypeInfo* type = nullptr;
    if (Failed(api->SessionGetInputTypeInfo(session_, 0, &type))) return false;
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    size_t rank = 4;
    bool ok = !Failed(api->CastTypeInfoToTensorInfo(type, &tensor));
    if (ok && tensor) ok = !Failed(api->GetDimensionsCount(tensor, &rank));
    api->ReleaseTypeInfo(type);
    inputRank_ = rank;
    return ok;
  }

  bool CopyOutput(OrtValue* value, murv_tensor& out) {
    const OrtApi* api = Api();
    if (!value) return Allocation();
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (Failed(api->GetTensorTypeAndShape(value, &info))) return false;
    if (!info) return Allocation();
    size_t count = 0;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    bool ok = !Failed(api->GetTensorShapeElementCount(info, &count)) &&
              !Failed(api->GetTensorElementType(info, &type));
    api->ReleaseTensorTypeAndShapeInfo(info);
    if (!ok) return false;
    void* data = nullptr;
    if (Failed(api->GetTensorMutableData(value, &data))) return false;
    // Outputs are taken as floats, one per element; a narrower element type is never read past
    // its buffer.
    const size_t available = count * ElementBytes(type) / sizeof(float);
    const size_t n = std::min({count, available, TensorFloats(out)});
    if (n == 0) return true;
    if (!data || !out.data) {
      ReportError(kErrOnnxOutputMissing);
      return false;
    }
    std::memcpy(out.data, data, n * sizeof(float));
    return true;
  }

  static bool Allocation() {
    ReportError(kErrAllocation);
    return false;
  }

  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
  std::vector<std::string> inputNames_;
  std::vector<std::string> outputNames_;
  std::vector<const char*> outputPointers_;
  size_t inputRank_ = 4;
};

}  // namespace

murv::Runner* NewOnnxRunner(const char* cfg, const void* model, int length, int batch) {
  OnnxRunner* runner = nullptr;
  try {
    runner = new OnnxRunner();
    if (!runner->Create()) {
      runner->release();
      return nullptr;
    }
    if (batch != 1) {
      ReportError(kErrOnnxBatch);
      runner->release();
      return nullptr;
    }
    const RunnerOptions options = ParseRunnerOptions(cfg);
    // A private copy: the caller's bytes stay as they were.
    std::vector<uint8_t> work;
    if (model && length > 0) {
      const auto* bytes = static_cast<const uint8_t*>(model);
      work.assign(bytes, bytes + length);
    }
    const uint8_t* onnx = nullptr;
    size_t onnxLength = 0;
    if (!ReadModelContainer(work.data(), work.size(), &onnx, &onnxLength) ||
        !runner->SetUp(onnx, onnxLength, options)) {
      runner->release();
      return nullptr;
    }
    return runner;
  } catch (const std::exception& e) {
    ReportError(e.what());
  } catch (...) {
    ReportError(kErrAllocation);
  }
  if (runner) runner->release();
  return nullptr;
}

}  // namespace runners
