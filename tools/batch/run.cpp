#include "run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "process.h"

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
  Reporter(std::size_t total, bool terminal)
      : total_(total), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

  void Done(const Job& job, const Outcome& outcome) {
    std::lock_guard lock(mutex_);
    ++done_;
    switch (outcome.kind) {
      case Outcome::kWritten:
        ++written_;
        break;
      case Outcome::kSkipped:
        ++skipped_;
        Line(job.input.string() + ": skipped, " + outcome.message);
        break;
      case Outcome::kFailed:
        ++failed_;
        Line(job.input.string() + ": " + outcome.message);
        break;
    }
    changed_.notify_one();
  }

  void Failure(const std::string& subject, const std::string& message) {
    std::lock_guard lock(mutex_);
    ++planFailed_;
    Line(subject + ": " + message);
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
    const std::size_t failed = failed_ + planFailed_;
    std::fprintf(stderr, "venule-batch: %zu written, %zu skipped, %zu failed in %s\n", written_,
                 skipped_, failed, Clock(secs).c_str());
    std::fflush(stderr);
    return failed == 0 ? 0 : 1;
  }

 private:
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  void Line(const std::string& text) {
    if (terminal_) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "venule-batch: %s\n", text.c_str());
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
  const std::chrono::steady_clock::time_point start_;
  std::size_t done_ = 0, written_ = 0, skipped_ = 0, failed_ = 0, planFailed_ = 0;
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

int RunPlan(const Plan& plan, const ParsedCommandLine& command) {
  const BatchOptions& o = command.options;
  Reporter reporter(plan.jobs.size(), isatty(STDERR_FILENO) == 1);
  for (const PlanFailure& f : plan.failures) reporter.Failure(f.subject, f.message);

  const std::size_t workers =
      std::min(plan.jobs.size(), static_cast<std::size_t>(o.jobs > 0 ? o.jobs : AvailableCores()));
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    auto work = [&] {
      for (std::size_t i = next++; i < plan.jobs.size(); i = next++) {
        const Job& job = plan.jobs[i];
        reporter.Done(job, ProcessFile(job, command.params, o.format, o.overwrite));
      }
    };
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // a --jobs beyond what the system allows: go on with the threads there are
      }
    }
    if (pool.empty() && !plan.jobs.empty()) {
      work();  // not even one thread: this one does it, without a progress bar
    }
    reporter.ShowUntilDone();
  }
  return reporter.Summary();
}

}  // namespace venule::batch
