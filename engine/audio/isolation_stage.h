#pragma once
// Voice isolation: the process-wide model cell, its background loader, and
// the stage one microphone pipeline owns.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "engine/audio/enhancer.h"
#include "engine/audio/isolation_model.h"
#include "proto/result.h"

namespace tovra::audio::dfn {

// The one text every failed load leaves in the cell.
inline constexpr const char* kDamagedText = "the voice isolation model is damaged";

// A model loaded at most once: empty until the first get, then the model or
// the failure text for good (a failed load is not retried).
class ModelCell {
 public:
  using Loader = std::function<Result<Model>()>;
  explicit ModelCell(Loader loader) : loader_(std::move(loader)) {}

  // The model (a copy the caller owns) or kDamagedText. The mutex is held
  // through the whole load: a caller arriving during a load waits for it
  // instead of loading again. The cause of a failure is logged once at warn
  // (target "tovra_engine::audio::dfn"). Thread: any.
  Result<Model> get();
  // How many times the loader ran (0 or 1).
  int loads() const { return loads_.load(); }

 private:
  std::mutex mutex_;  // guards result_ and the load itself; taken alone
  std::optional<Result<Model>> result_;
  Loader loader_;
  std::atomic<int> loads_{0};
};

// The process's cell, loading from the built-in archive.
ModelCell& shared_cell();
// shared_cell().get().
Result<Model> shared_model();

// Starts a detached thread "tovra-dfn-load" that fills the cell ahead of the
// first call. A thread that cannot be started is ignored silently.
void start_model_load();
void start_model_load(ModelCell& cell);

class IsolationStage {
 public:
  static constexpr std::size_t kHop = Enhancer::kHop;

  // Obtains the model from the shared cell (waiting for a load in progress),
  // instantiates it with the stage's runtime parameters and logs at info,
  // target "tovra_engine::audio::dfn": "voice isolation model ready in {} ms"
  // (whole milliseconds since the call began, waits included). Errors: the
  // cell's failure text or the instantiation's.
  static Result<IsolationStage> create();
  static Result<IsolationStage> create(ModelCell& cell);

  // Processes the first min(n, 480) samples of `frame` (48 kHz mono, one
  // hop) in place and returns the local SNR estimate in dB. On a processing
  // failure logs at warn "voice isolation: {error}", leaves the frame as it
  // was and returns 0. Only the owning audio thread calls it.
  float process(std::span<float> frame, std::size_t n);

  static RuntimeParams runtime_params();

 private:
  explicit IsolationStage(std::unique_ptr<Enhancer> model) : model_(std::move(model)) {}

  std::unique_ptr<Enhancer> model_;
  std::array<float, kHop> input_{};
  std::array<float, kHop> output_{};
};

}  // namespace tovra::audio::dfn
