#include "process.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "failures.h"
#include "names.h"
#include "output_file.h"
#include "png_write.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"
#include "venule/photo_file.h"
#include "venule/workspace.h"

namespace venule::batch {

namespace fs = std::filesystem;

namespace {

Outcome Skipped(const Job& job) {
  Outcome o;
  o.kind = Outcome::kSkipped;
  o.message = ShellQuote(job.output.string()) + " already exists (--overwrite replaces it)";
  return o;
}

Outcome Failed(Outcome o, std::string message) {
  o.kind = Outcome::kFailed;
  o.message = std::move(message);
  return o;
}

// A written photo's message: its damage, then what --auto made of it.
std::string WrittenMessage(const Detected& d, bool autoGain) {
  std::string message;
  if (!d.damage.empty()) {
    message = DamageText(d.damage, d.intactKnown ? std::optional(d.intact) : std::nullopt,
                         d.bitmap.Width(), d.bitmap.Height());
    const bool partial = d.intact.width != d.bitmap.Width() || d.intact.height != d.bitmap.Height();
    if (autoGain && partial) message += "; --auto used only the pixels decoded whole";
  }
  if (!d.note.empty()) message += (message.empty() ? "" : "; ") + d.note;
  return message;
}

// One folder of each file system the pending results are on.
std::map<dev_t, fs::path> FileSystemsOf(const std::vector<Outcome>& outcomes) {
  std::map<dev_t, fs::path> out;
  for (const Outcome& o : outcomes) {
    struct stat st {};
    if (o.pending && ::stat(o.pending->Folder().c_str(), &st) == 0) {
      out.emplace(st.st_dev, o.pending->Folder());
    }
  }
  return out;
}

dev_t DeviceOf(const fs::path& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 ? st.st_dev : dev_t{};
}

void Place(const Job& job, Outcome& o, bool overwrite) {
  try {
    if (o.pending->Place(overwrite) == OutputFile::Commit::kExists) {
      const Outcome skipped = Skipped(job);
      o.kind = skipped.kind;
      o.message = skipped.message;
    }
  } catch (const Exception& e) {
    o.kind = Outcome::kFailed;
    o.message = e.Message();
  }
  o.pending.reset();
}

}  // namespace

void PlaceDurably(const std::vector<const Job*>& jobs, std::vector<Outcome>& outcomes,
                  bool overwrite) {
  const std::map<dev_t, fs::path> systems = FileSystemsOf(outcomes);
  std::map<dev_t, int> failures;
  for (const auto& [dev, folder] : systems) failures[dev] = SyncFileSystemOf(folder);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    Outcome& o = outcomes[i];
    if (!o.pending) continue;
    const auto failed = failures.find(DeviceOf(o.pending->Folder()));
    // A folder that cannot be looked at any more cannot be trusted to hold the data.
    const int err = failed == failures.end() ? EIO : failed->second;
    if (err != 0) {
      o.kind = Outcome::kFailed;
      o.message = "cannot write " + ShellQuote(jobs[i]->output.string()) + ": " +
                  messages::OsErrorText(err);
      o.pending.reset();
      continue;
    }
    Place(*jobs[i], o, overwrite);
  }
  // The new names are no failure of the writes if they cannot be synced, as with one file.
  for (const auto& [dev, folder] : systems) (void)SyncFileSystemOf(folder);
}

std::string GainNote(const Gain& gain, EmphasisMethod method) {
  switch (gain.pair) {
    case Gain::Pair::kChosen:
      return "";
    case Gain::Pair::kKeptNoPixels:
      return "--auto: no pixels; amplification and lower cut-off kept";
    case Gain::Pair::kKeptFlat:
      break;
  }
  const std::string what = method == EmphasisMethod::kSpread
                               ? std::string("the colour spread")
                               : std::string("the ") + InfoOf(method).name + " value";
  return "--auto: " + what + " is " + std::to_string(gain.flatValue) +
         " at both ends; amplification " + std::to_string(gain.a) + " and lower cut-off " +
         std::to_string(gain.c) + " kept";
}

Detected LoadAndDetect(const std::string& path, const DetectionParams& params, bool autoGain,
                       EmphasisMethod method, int detectionThreads, const PictureSized& sized) {
  Workspace ws;
  Detected result;
  {
    // The file's bytes go with the load, before the detection allocates the result, so a
    // worker never holds the bytes, the original and the result at once. Full colour: the
    // window chooses from its screen; without one, that is the only choice that gives the
    // window's result on any ordinary display.
    Photo photo = LoadPhotoFile(path, {}, sized);
    if (!photo.damage.empty()) {
      result.damage =
          (photo.format == PhotoFormat::kHeif ? "libheif: " : "libjpeg: ") + photo.damage;
    }
    result.intact = photo.intact;
    result.intactKnown = photo.format != PhotoFormat::kHeif;
    ws.Install(photo.bitmap);
  }
  ws.Restore();
  DetectionParams used = params;
  if (autoGain) {
    // Rows the decoder had no data for are flat grey: counted, they would pull the chosen
    // pair towards stretching nothing but noise.
    const Gain gain =
        AutoGain(ws.WorkingBitmap(), method, result.intact, params.a, params.c, detectionThreads);
    used.a = gain.a;
    used.c = gain.c;
    result.note = GainNote(gain, method);
  }
  Detect(ws.WorkingBitmap(), used, method, detectionThreads);
  result.bitmap = ws.WorkingBitmap();  // the original goes with ws
  result.a = used.a;
  result.c = used.c;
  return result;
}

Outcome ProcessFile(const Job& job, const DetectionParams& params, const BatchOptions& options,
                    int detectionThreads, MemoryBudget* budget) {
  const OutputFormat format = options.format;
  std::error_code ec;
  // Only an input that can be opened at all is worth skipping for; a missing one is
  // reported by the load below.
  if (!options.overwrite && fs::exists(job.output, ec) && fs::exists(job.input, ec)) {
    return Skipped(job);
  }
  // Declared before the pictures, so that it is given back after them.
  MemoryBudget::Share share;
  PictureSized sized;
  if (budget != nullptr) {
    sized = [&](int width, int height) { share = budget->Take(PictureBytes(width, height)); };
  }
  Outcome outcome;
  Detected detected;
  try {
    detected = LoadAndDetect(job.input.string(), params, options.autoGain, options.method,
                             detectionThreads, sized);
  } catch (const std::exception& e) {
    return Failed(std::move(outcome), LoadFailureText(e, job.input));
  } catch (...) {
    // A worker thread must not end the process; the run reports the file and goes on.
    return Failed(std::move(outcome), "unknown failure");
  }
  outcome.detected = true;
  outcome.width = detected.bitmap.Width();
  outcome.height = detected.bitmap.Height();
  outcome.a = detected.a;
  outcome.c = detected.c;
  outcome.damaged = !detected.damage.empty();
  outcome.message = WrittenMessage(detected, options.autoGain);
  try {
    const TBitmap result = std::move(detected.bitmap);
    std::unique_ptr<OutputFile> out;
    if (format == OutputFormat::kJpeg) {
      // Encoded before the file exists, as the window does: a failing encoder leaves
      // nothing behind.
      const std::vector<std::uint8_t> bytes = EncodeJpeg(result, 100);
      out = std::make_unique<OutputFile>(job.output);
      out->Write(bytes.data(), bytes.size());
    } else {
      out = std::make_unique<OutputFile>(job.output);
      WritePng(result, out->Stream(), job.output.string());
    }
    out->CloseUnsynced();
    outcome.kind = Outcome::kWritten;
    outcome.pending = std::move(out);
    return outcome;
  } catch (const EJPEG& e) {
    return Failed(std::move(outcome),
                  "cannot encode the result (libjpeg: " + e.LibraryText() + ")");
  } catch (const EOutOfMemory&) {
    return Failed(std::move(outcome), "not enough memory for the result");
  } catch (const EOutOfResources&) {
    return Failed(std::move(outcome), "not enough memory for the result");
  } catch (const Exception& e) {
    return Failed(std::move(outcome), e.Message());
  } catch (const std::bad_alloc&) {
    return Failed(std::move(outcome), "not enough memory for the result");
  } catch (const std::exception& e) {
    return Failed(std::move(outcome), e.what());
  } catch (...) {
    return Failed(std::move(outcome), "unknown failure");
  }
}

}  // namespace venule::batch
