#include "band_pipeline.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace venule::batch {

struct BandPipeline::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> done;  // per stage: the bands it has finished
  std::optional<Failure> failure;
};

BandPipeline::BandPipeline(int bands, int slots, std::vector<Stage> stages)
    : bands_(bands),
      slots_(slots),
      stages_(std::move(stages)),
      shared_(std::make_unique<Shared>()) {
  shared_->done.assign(stages_.size(), 0);
}

BandPipeline::~BandPipeline() = default;

bool BandPipeline::Ready(int stage, int band) const {
  const std::vector<int>& done = shared_->done;
  if (stage > 0) return done[static_cast<std::size_t>(stage) - 1] > band;
  return band < slots_ || done.back() > band - slots_;
}

void BandPipeline::RunStage(int stage) {
  Shared& s = *shared_;
  for (int band = 0; band < bands_; ++band) {
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.changed.wait(lock, [&] { return s.failure || Ready(stage, band); });
      if (s.failure) return;
    }
    try {
      stages_[static_cast<std::size_t>(stage)](band, band % slots_);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.failure) s.failure = Failure{stage, std::current_exception()};
      s.changed.notify_all();
      return;
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.done[static_cast<std::size_t>(stage)] = band + 1;
    s.changed.notify_all();
  }
}

std::optional<BandPipeline::Failure> BandPipeline::Run() {
  std::vector<std::thread> threads;
  try {
    threads.reserve(stages_.size());
    for (std::size_t i = 0; i < stages_.size(); ++i) {
      threads.emplace_back([this, i] { RunStage(static_cast<int>(i)); });
    }
  } catch (...) {
    // The stages already started end at their next wait.
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->failure) shared_->failure = Failure{0, std::current_exception()};
    shared_->changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  return shared_->failure;
}

}  // namespace venule::batch
