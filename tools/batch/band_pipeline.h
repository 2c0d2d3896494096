// Stages that pass bands of rows along, each on a thread of its own.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace venule::batch {

// Runs every band 0 .. bands-1 through the stages in order: stage s works on band b once
// stage s - 1 is done with it, and the first stage starts band b only once the last is done
// with band b - slots, so that a band's slot (b % slots) is free again. Each stage runs on a
// thread of its own, started and joined here: Run returns only once every thread has
// ended. A stage that throws stops every stage at its next band.
class BandPipeline {
 public:
  using Stage = std::function<void(int band, int slot)>;
  struct Failure {
    int stage = 0;  // the first stage that threw
    std::exception_ptr error;
  };

  BandPipeline(int bands, int slots, std::vector<Stage> stages);
  ~BandPipeline();
  BandPipeline(const BandPipeline&) = delete;
  BandPipeline& operator=(const BandPipeline&) = delete;

  // The first failure, if any (a thread that could not be started is stage 0's).
  std::optional<Failure> Run();

 private:
  struct Shared;
  void RunStage(int stage);
  bool Ready(int stage, int band) const;

  int bands_;
  int slots_;
  std::vector<Stage> stages_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace venule::batch
