#include "run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "budget.h"
#include "names.h"
#include "process.h"
#include "venule/bitmap.h"
#include "venule/cpus.h"
#include "venule/errors.h"
#include "venule/pixel_buffers.h"

namespace venule::batch {

namespace {

std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

int TerminalWidth(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

class Reporter {
 public:
  Reporter(std::size_t total, bool terminal, CsvReport* report, std::string reportName)
      : total_(total),
        terminal_(terminal),
        report_(report),
        reportName_(std::move(reportName)),
        start_(std::chrono::steady_clock::now()) {}

  void Done(const Job& job, const Outcome& outcome) {
    std::lock_guard lock(mutex_);
    ++done_;
    const std::string subject = ShellQuote(job.input.string());
    switch (outcome.kind) {
      case Outcome::kWritten:
        ++written_;
        damaged_ += outcome.damaged ? 1 : 0;
        if (!outcome.message.empty()) Line(subject + ": " + outcome.message);
        break;
      case Outcome::kSkipped:
        ++skipped_;
        Line(subject + ": skipped, " + outcome.message);
        break;
      case Outcome::kFailed:
        ++failed_;
        Line(subject + ": " + outcome.message);
        break;
    }
    if (report_ != nullptr) report_->Row(job.input.string(), job.output.string(), outcome);
    changed_.notify_one();
  }

  void Failure(const PlanFailure& failure) {
    std::lock_guard lock(mutex_);
    ++planFailed_;
    Line(ShellQuote(failure.subject) + ": " + failure.message);
    if (report_ != nullptr) report_->Refused(failure.subject, failure.message);
  }

  // Redraws the bar until every file is done (only on a terminal).
  void ShowUntilDone() {
    std::unique_lock lock(mutex_);
    while (done_ < total_) {
      Bar();
      changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    if (terminal_ && total_ > 0) std::fputs("\r\033[K", stderr);
  }

  int Summary() {
    std::lock_guard lock(mutex_);
    const double secs = Elapsed();
    std::size_t failed = failed_ + planFailed_;
    std::string why;
    if (report_ != nullptr && !report_->Close(why)) {
      Line(ShellQuote(reportName_) + ": " + why);
      ++failed;
    }
    const std::string damaged =
        damaged_ > 0 ? " (" + std::to_string(damaged_) + " damaged)" : std::string();
    std::fprintf(stderr, "venule-batch: %zu written%s, %zu skipped, %zu failed in %s\n", written_,
                 damaged.c_str(), skipped_, failed, Clock(secs).c_str());
    std::fflush(stderr);
    if (failed > 0) return 1;
    return damaged_ > 0 ? kDamagedStatus : 0;
  }

 private:
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  // Every message is one line, whatever names or library texts it quotes.
  void Line(const std::string& text) {
    if (terminal_) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "venule-batch: %s\n", OneLine(text).c_str());
    if (terminal_) Bar();
    std::fflush(stderr);
  }

  void Bar() {
    if (!terminal_) return;
    const std::string line = ProgressLine(done_, total_, Elapsed(), TerminalWidth(STDERR_FILENO));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t total_;
  const bool terminal_;
  CsvReport* const report_;
  const std::string reportName_;
  const std::chrono::steady_clock::time_point start_;
  std::size_t done_ = 0, written_ = 0, damaged_ = 0, skipped_ = 0, failed_ = 0, planFailed_ = 0;
};

// Reports the workers' outcomes once their results are durable. The results that arrive
// while one sync runs are synced together by the next, so a run flushes each file system
// about once per photo's time, not once per result, and no result is reported written
// (progress, report) before it is on disk whole under its name.
class DurableReports {
 public:
  DurableReports(Reporter& reporter, bool overwrite) : reporter_(reporter), overwrite_(overwrite) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      // No thread to spare: each outcome is settled as it comes.
    }
  }
  ~DurableReports() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    arrived_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  DurableReports(const DurableReports&) = delete;
  DurableReports& operator=(const DurableReports&) = delete;

  void Submit(const Job& job, Outcome outcome) {
    if (!thread_.joinable()) return Settle({&job}, Single(std::move(outcome)));
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
      outcomes_.push_back(std::move(outcome));
    }
    arrived_.notify_one();
  }

 private:
  static std::vector<Outcome> Single(Outcome o) {
    std::vector<Outcome> v;
    v.push_back(std::move(o));
    return v;
  }

  // Without the thread, workers settle their own outcomes side by side.
  void Settle(const std::vector<const Job*>& jobs, std::vector<Outcome> outcomes) {
    const std::lock_guard lock(settling_);
    PlaceDurably(jobs, outcomes, overwrite_, syncs_);
    for (std::size_t i = 0; i < jobs.size(); ++i) reporter_.Done(*jobs[i], outcomes[i]);
  }

  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      arrived_.wait(lock, [&] { return !jobs_.empty() || closing_; });
      if (jobs_.empty()) return;
      std::vector<const Job*> jobs;
      std::vector<Outcome> outcomes;
      jobs.swap(jobs_);
      outcomes.swap(outcomes_);
      lock.unlock();
      Settle(jobs, std::move(outcomes));
      lock.lock();
    }
  }

  Reporter& reporter_;
  const bool overwrite_;
  std::mutex settling_;
  FileSystemSyncs syncs_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<const Job*> jobs_;
  std::vector<Outcome> outcomes_;
  bool closing_ = false;
  std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t total, double elapsedSeconds, int width) {
  char counts[96];
  const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  std::string left = "--:--";
  if (done > 0 && done < total) left = Clock(static_cast<double>(total - done) / rate);
  if (done >= total) left = Clock(0);
  std::snprintf(counts, sizeof counts, " %zu/%zu files  %.2f files/s  %s left", done, total, rate,
                left.c_str());
  const std::string tail = counts;
  const int barWidth = std::min(40, width - 3 - static_cast<int>(tail.size()));
  if (barWidth < 5) return tail.substr(1);
  const int filled = total == 0
                         ? barWidth
                         : static_cast<int>(static_cast<double>(barWidth) *
                                            static_cast<double>(done) / static_cast<double>(total));
  std::string line;
  line.reserve(static_cast<std::size_t>(barWidth) + tail.size() + 2);
  line += '[';
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(barWidth - filled), '.');
  line += ']';
  line += tail;
  return line;
}

int RunPlan(const Plan& plan, const ParsedCommandLine& command, CsvReport* report) {
  const BatchOptions& o = command.options;
  Reporter reporter(plan.jobs.size(), isatty(STDERR_FILENO) == 1, report, o.report);
  for (const PlanFailure& f : plan.failures) reporter.Failure(f);

  const std::size_t workers =
      std::min(plan.jobs.size(), static_cast<std::size_t>(o.jobs > 0 ? o.jobs : UsableCpus()));
  // One worker leaves the other cores to its detections; several share them out already.
  const int detectionThreads = workers == 1 ? kDetectionThreadsBySize : 1;
  std::atomic<std::size_t> next{0};
  // One total for the whole run: the allocation limit one photo alone may use. A photo that
  // does not fit beside those being processed waits for them.
  MemoryBudget budget(PixelAllocationLimit());
  // Outlives the workers, whose bitmaps it keeps for their next photos. A worker detects its
  // photo in place and needs no second buffer; the one its last photo left serves the next.
  const PixelBufferPool buffers(static_cast<int>(std::max<std::size_t>(workers, 1)),
                                /*prepareAhead=*/false);
  DurableReports settled(reporter, o.overwrite);
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    auto work = [&] {
      for (std::size_t i = next++; i < plan.jobs.size(); i = next++) {
        const Job& job = plan.jobs[i];
        settled.Submit(job, ProcessFile(job, command.params, o, detectionThreads, &budget));
      }
    };
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        pool.emplace_back(work);
      } catch (...) {
        // A --jobs beyond what the system allows (std::system_error), or no memory for one
        // more thread (std::bad_alloc): go on with the threads there are.
        break;
      }
    }
    if (pool.empty() && !plan.jobs.empty()) {
      work();  // not even one thread: this one does it, without a progress bar
    }
    reporter.ShowUntilDone();
  }
  return reporter.Summary();
}

namespace {

int UsageFailure(const std::string& text) {
  std::fprintf(stderr, "venule-batch: %s\n", OneLine(text).c_str());
  return 2;
}

}  // namespace

int RunCommand(const ParsedCommandLine& command) {
  namespace fs = std::filesystem;
  const BatchOptions& o = command.options;
  std::vector<std::string> inputs = o.inputs;
  std::optional<std::string> listName;
  if (!o.filesFrom.empty()) {
    std::string why;
    if (!ReadNameList(o.filesFrom, inputs, why))
      return UsageFailure(ShellQuote(o.filesFrom) + ": cannot read the list: " + why);
    listName = o.filesFrom;
  }

  const fs::path outdir(o.outdir);
  const Plan plan = MakePlan(inputs, outdir, o.format, listName, o.shard);

  std::unique_ptr<CsvReport> report;
  if (!o.report.empty()) {
    // Opening truncates: the report must never be one of the files the run reads or writes.
    if (o.report != "-" && IsPlannedFile(plan, o.report)) {
      return UsageFailure(ShellQuote(o.report) +
                          ": the report would be an input or a result of this run");
    }
    std::string why;
    report = CsvReport::Open(o.report, o.method, why);
    if (report == nullptr)
      return UsageFailure(ShellQuote(o.report) + ": cannot write the report: " + why);
  }

  if (!plan.jobs.empty()) {
    // One message for an output folder that cannot be made, not one per file.
    std::error_code ec;
    fs::create_directories(outdir, ec);
    if (ec) {
      const std::string message =
          ShellQuote(outdir.string()) +
          ": cannot create the output folder: " + messages::OsErrorText(ec.value());
      std::fprintf(stderr, "venule-batch: %s\n", OneLine(message).c_str());
      return 1;
    }
  }
  return RunPlan(plan, command, report.get());
}

}  // namespace venule::batch
