/*
 * Runs the decode thread: it takes jobs from one channel, decodes them and puts the results on the
 * other until either is closed.
 */
#include "app/images/image_loader.h"

#include <pthread.h>

namespace tovra::images {

void worker_loop(Channel<DecodeJob>& requests, Channel<DecodeResult>& results, const DecodeFn& decode) {
  while (auto job = requests.receive()) {
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t>& bytes = job->bytes ? *job->bytes : empty;
    DecodeResult r{std::move(job->key), decode(bytes, job->max_side)};
    if (!results.send(std::move(r))) return;
  }
}

ImageLoader::ImageLoader(DecodeFn decode) : decode_(std::move(decode)) {
  try {
    worker_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "tovra-images");
      worker_loop(requests_, results_, decode_);
    });
  } catch (const std::system_error&) {
    // No worker: pictures stay Loading.
  }
}

ImageLoader::~ImageLoader() {
  // Closing requests_ wakes a waiting worker but still hands out the jobs already queued; closing
  // results_ makes its next send fail, so it stops without decoding them all.
  requests_.close();
  results_.close();
  if (worker_.joinable()) worker_.join();
}

}  // namespace tovra::images
