/*
 * Writes the run's CSV report. Open either uses standard output for "-" or creates the file, then
 * writes the header. Each Row turns an Outcome into one line, passing its text fields through
 * CsvField, and Refused reuses Row with an empty output. Line writes and flushes every row at once
 * but only records a failure in failed_, so a write error is reported once, by Close.
 */
#include "report.h"

#include <cerrno>
#include <cstring>

namespace venule::batch {

namespace {

// `method` was added last, so readers that take the first eight columns by position keep
// working.
constexpr const char* kHeader =
    "input,output,outcome,message,width,height,amplification,lower_cutoff,method";

// Any kind not named here, kFailed included, falls through to "failed".
const char* OutcomeName(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::kWritten:
      return "written";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

std::string CsvField(std::string_view text) {
  // Example: the text 5" x 7" holds quotes, so it becomes "5"" x 7""".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::unique_ptr<CsvReport> CsvReport::Open(const std::string& path, EmphasisMethod method,
                                           std::string& error) {
  std::unique_ptr<CsvReport> report;
  if (path == "-") {
    // Standard output is not owned, so neither the destructor nor Close closes it.
    report.reset(new CsvReport(stdout, false, method));
  } else {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
      error = std::strerror(errno);
      return nullptr;
    }
    report.reset(new CsvReport(f, true, method));
  }
  // CRLF ends every row, as RFC 4180 has it; fields keep their own line breaks quoted.
  report->Line(kHeader);
  // A header that cannot be written drops the report; the unique_ptr's destructor then closes an
  // owned file.
  if (report->failed_) {
    error = "cannot write the header";
    return nullptr;
  }
  return report;
}

CsvReport::~CsvReport() {
  // Close clears owned_, so a file it closed is not closed again here.
  if (owned_) std::fclose(stream_);
}

void CsvReport::Line(const std::string& line) {
  if (std::fputs(line.c_str(), stream_) < 0 || std::fputs("\r\n", stream_) < 0 ||
      std::fflush(stream_) != 0) {
    failed_ = true;
  }
}

void CsvReport::Row(std::string_view input, std::string_view output, const Outcome& outcome) {
  std::string line = CsvField(input) + "," + CsvField(output) + "," + OutcomeName(outcome.kind) +
                     "," + CsvField(outcome.message) + ",";
  if (outcome.detected) {
    line += std::to_string(outcome.width) + "," + std::to_string(outcome.height) + "," +
            std::to_string(outcome.a) + "," + std::to_string(outcome.c);
  } else {
    // No numbers yet: these three commas plus the one after the message leave four empty columns,
    // keeping the method ninth.
    line += ",,,";
  }
  line += ',';
  line += CsvField(method_);
  Line(line);
}

void CsvReport::Refused(std::string_view input, std::string_view message) {
  Outcome refused;
  refused.kind = Outcome::kFailed;
  refused.message = std::string(message);
  Row(input, {}, refused);
}

bool CsvReport::Close(std::string& error) {
  if (owned_) {
    if (std::fclose(stream_) != 0) failed_ = true;
    owned_ = false;
  } else if (std::fflush(stream_) != 0) {
    failed_ = true;
  }
  if (failed_) error = "the report could not be written completely";
  return !failed_;
}

}  // namespace venule::batch
