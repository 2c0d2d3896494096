// The per-file CSV report of a run: a header row, then one row per input as it finishes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "process.h"
#include "venule/emphasis.h"

namespace venule::batch {

// text as one CSV field (RFC 4180): quoted, with quotes doubled, when it holds a comma, a
// quote, a carriage return or a line feed; as it is otherwise.
std::string CsvField(std::string_view text);

class CsvReport {
 public:
  // Opens path for writing ("-": standard output) and writes the header row; on failure
  // returns nullptr and sets error to a one-line reason. Every row names `method`, the
  // emphasis method of the run, in the last column.
  static std::unique_ptr<CsvReport> Open(const std::string& path, EmphasisMethod method,
                                         std::string& error);
  ~CsvReport();
  CsvReport(const CsvReport&) = delete;
  CsvReport& operator=(const CsvReport&) = delete;

  // One row, flushed at once so that the report grows as files finish.
  void Row(std::string_view input, std::string_view output, const Outcome& outcome);
  // A row for an input refused before processing.
  void Refused(std::string_view input, std::string_view message);

  // Flushes and closes; returns false (with error set) when any row could not be written.
  bool Close(std::string& error);

 private:
  CsvReport(std::FILE* stream, bool owned, EmphasisMethod method)
      : stream_(stream), owned_(owned), method_(InfoOf(method).name) {}
  void Line(const std::string& line);

  std::FILE* stream_;
  bool owned_;
  std::string method_;
  bool failed_ = false;
};

}  // namespace venule::batch
