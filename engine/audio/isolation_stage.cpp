/*
 * Loads the voice model once per cell and runs microphone audio through an enhancer built from it.
 * ModelCell::get does the load under its mutex and keeps the outcome; the background thread merely
 * calls get early, so a stage created later finds the result or waits for it. Each IsolationStage
 * owns its enhancer and buffers, and process uses them without a lock.
 */
#include "engine/audio/isolation_stage.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "engine/audio/audio_log.h"

namespace tovra::audio::dfn {
namespace {

std::shared_ptr<spdlog::logger> dfn_log() { return log_target("tovra_engine::audio::dfn"); }

}  // namespace

Result<Model> ModelCell::get() {
  std::lock_guard lock(mutex_);
  if (!result_) {
    loads_.fetch_add(1);
    auto loaded = loader_();
    if (loaded) {
      result_.emplace(std::move(loaded));
    } else {
      dfn_log()->warn("voice isolation model: {}", loaded.message());
      // Stored like a success, so later calls return this text without running the loader or
      // logging again.
      result_.emplace(make_error(kDamagedText));
    }
  }
  return *result_;
}

ModelCell& shared_cell() {
  // C++ makes this initialization thread-safe. Building the cell doesn't load anything; the first
  // get does.
  static ModelCell cell([] { return load_model(builtin_archive()); });
  return cell;
}

Result<Model> shared_model() { return shared_cell().get(); }

void start_model_load() { start_model_load(shared_cell()); }

void start_model_load(ModelCell& cell) {
  try {
    // The detached thread keeps a reference, so the cell must outlive it; the shared cell is
    // static.
    std::thread([&cell] {
      pthread_setname_np(pthread_self(), "tovra-dfn-load");
      (void)cell.get();
    }).detach();
  } catch (const std::system_error&) {
    // Nothing to report: the first stage loads the model itself.
  }
}

RuntimeParams IsolationStage::runtime_params() { return RuntimeParams{}; }

Result<IsolationStage> IsolationStage::create() { return create(shared_cell()); }

Result<IsolationStage> IsolationStage::create(ModelCell& cell) {
  auto started = std::chrono::steady_clock::now();
  auto model = cell.get();
  if (!model) return model.error();
  auto enhancer = Enhancer::create(*model, runtime_params());
  if (!enhancer) return enhancer.error();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  dfn_log()->info("voice isolation model ready in {} ms", ms.count());
  return IsolationStage(std::move(enhancer.value()));
}

float IsolationStage::process(std::span<float> frame, std::size_t n) {
  // Bounded by all three sizes, so n = 1000 with a full frame still handles 480 samples.
  std::size_t count = std::min({n, kHop, frame.size()});
  std::copy_n(frame.begin(), count, input_.begin());
  // Writes to a separate buffer, so a failure leaves the caller's frame untouched.
  auto lsnr = model_->process(input_, output_);
  if (!lsnr) {
    dfn_log()->warn("voice isolation: {}", lsnr.message());
    return 0.0f;
  }
  std::copy_n(output_.begin(), count, frame.begin());
  return *lsnr;
}

}  // namespace tovra::audio::dfn
