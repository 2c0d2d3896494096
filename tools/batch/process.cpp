#include "process.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "band_pipeline.h"
#include "failures.h"
#include "names.h"
#include "output_file.h"
#include "png_write.h"
#include "venule/errors.h"
#include "venule/jpeg_bands.h"
#include "venule/jpeg_image.h"
#include "venule/photo_file.h"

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
std::string WrittenMessage(const Detected& d, int width, int height, bool autoGain) {
  std::string message;
  if (!d.damage.empty()) {
    message =
        DamageText(d.damage, d.intactKnown ? std::optional(d.intact) : std::nullopt, width, height);
    const bool partial = d.intact.width != width || d.intact.height != height;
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
  } catch (const std::exception& e) {
    // On the settling thread, which must not end the run (no memory for a message).
    o.kind = Outcome::kFailed;
    o.message = e.what();
  }
  o.pending.reset();
}

}  // namespace

void PlaceDurably(const std::vector<const Job*>& jobs, std::vector<Outcome>& outcomes,
                  bool overwrite, FileSystemSyncs& syncs) {
  const std::map<dev_t, fs::path> systems = FileSystemsOf(outcomes);
  std::map<dev_t, int> failures;
  for (const auto& [dev, folder] : systems) failures[dev] = syncs.Sync(folder);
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

namespace {

// The file's bytes go with the load, before the detection runs, so a worker never holds the
// bytes and the picture at once. Full colour: the window chooses from its screen; without
// one, that is the only choice that gives the window's result on any ordinary display.
using PhotoLoad = std::function<Photo()>;

Detected DetectLoaded(const PhotoLoad& load, const DetectionParams& params, bool autoGain,
                      EmphasisMethod method, int detectionThreads) {
  Detected result;
  {
    Photo photo = load();
    if (!photo.damage.empty()) {
      result.damage =
          (photo.format == PhotoFormat::kHeif ? "libheif: " : "libjpeg: ") + photo.damage;
    }
    result.intact = photo.intact;
    result.intactKnown = photo.format != PhotoFormat::kHeif;
    result.bitmap = std::move(photo.bitmap);
  }
  // The only copy of the photo, detected in place: the window keeps its original beside the
  // result, a batch has no use for it. Every method reads a row before writing it, or reads
  // its values from the whole photo before any row is written.
  DetectionParams used = params;
  if (autoGain) {
    // Rows the decoder had no data for are flat grey: counted, they would pull the chosen
    // pair towards stretching nothing but noise.
    const Gain gain =
        DetectWithAutoGain(result.bitmap, params, method, result.intact, detectionThreads);
    used.a = gain.a;
    used.c = gain.c;
    result.note = GainNote(gain, method);
  } else {
    Detect(result.bitmap, used, method, detectionThreads);
  }
  result.a = used.a;
  result.c = used.c;
  return result;
}

// What a failure to encode or write the result is reported as.
Outcome ResultFailed(Outcome outcome, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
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

// What a failure to load or detect the photo is reported as.
Outcome LoadFailed(const Job& job, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Failed(Outcome{}, LoadFailureText(e, job.input));
  } catch (...) {
    // A worker thread must not end the process; the run reports the file and goes on.
    return Failed(Outcome{}, "unknown failure");
  }
}

// The photo held whole: loaded, detected in place, encoded.
Outcome ProcessHeld(const Job& job, const DetectionParams& params, const BatchOptions& options,
                    int detectionThreads, const PhotoLoad& load) {
  const OutputFormat format = options.format;
  Outcome outcome;
  Detected detected;
  try {
    detected = DetectLoaded(load, params, options.autoGain, options.method, detectionThreads);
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
  outcome.message =
      WrittenMessage(detected, detected.bitmap.Width(), detected.bitmap.Height(), options.autoGain);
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
  } catch (...) {
    return ResultFailed(std::move(outcome), std::current_exception());
  }
}

// A photo streamed: where every pixel's result depends on that pixel alone (the spread; no
// --auto, which looks at the whole photo first) and the result is a JPEG, the photo is
// decoded, detected and encoded a band of rows at a time on three threads, and only a few
// bands are ever held. A photo whose rows are not its upright 24-bit picture (greyscale,
// four components, an Exif turn) is held as before, and so is a HEIF.
bool Streamable(const BatchOptions& options) {
  return options.format == OutputFormat::kJpeg && !options.autoGain &&
         options.method == EmphasisMethod::kSpread;
}

// Bands of about 1 MiB, in whole rows of libjpeg's largest MCU (16), and four of them:
// while one is decoded, one detected and one encoded, the fourth lets the slowest stage
// find its next band waiting.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
constexpr int kBandSlots = 4;

int BandRows(int width, int height) {
  const std::size_t stride = RowStride(width, TPixelFormat::pf24bit).value_or(kBandBytes);
  const auto rows = static_cast<int>(std::min<std::size_t>(
      std::max<std::size_t>(kBandBytes / std::max<std::size_t>(stride, 1), 16), 1 << 16));
  return std::min(std::max(rows / 16 * 16, 16), std::max(height, 1));
}

// The decode, detection and encode of a streamed photo, one stage each.
class StreamedPhoto {
 public:
  StreamedPhoto(JpegRowReader& reader, JpegRowWriter::Sink out, const DetectionParams& params)
      : reader_(reader),
        out_(std::move(out)),
        params_(params),
        width_(reader.Width()),
        height_(reader.Height()),
        bandRows_(BandRows(width_, height_)) {
    for (int i = 0; i < kBandSlots; ++i)
      slots_.emplace_back(width_, bandRows_, TPixelFormat::pf24bit);
  }

  std::optional<BandPipeline::Failure> Run() {
    const int bands = (height_ + bandRows_ - 1) / bandRows_;
    BandPipeline pipeline(
        bands, kBandSlots,
        {[this](int band, int slot) { Decode(band, slot); },
         [this](int, int slot) { Detect(slots_[static_cast<std::size_t>(slot)], params_, 1); },
         [this](int band, int slot) { Encode(band, slot); }});
    return pipeline.Run();
  }

  const DecodeNotes& Notes() const { return notes_; }
  // What the encode or the write met first; the decode went on to its end regardless, so
  // that a photo that fails to decode is reported as such whatever became of its result.
  const std::exception_ptr& ResultFailure() const { return resultFailure_; }

 private:
  int RowsOf(int band) const { return std::min(bandRows_, height_ - band * bandRows_); }
  bool Last(int band) const { return (band + 1) * bandRows_ >= height_; }

  void Decode(int band, int slot) {
    TBitmap& b = slots_[static_cast<std::size_t>(slot)];
    (void)reader_.Read(b.MutableScanLine(0), b.Stride(), RowsOf(band));
    if (Last(band)) notes_ = reader_.Finish();
  }

  void Encode(int band, int slot) {
    if (resultFailure_) return;
    try {
      if (band == 0) {
        writer_.emplace(width_, height_, 100, out_);
      }
      const TBitmap& b = slots_[static_cast<std::size_t>(slot)];
      writer_->Write(b.ScanLine(0), b.Stride(), RowsOf(band));
      if (Last(band)) writer_->Finish();
    } catch (...) {
      resultFailure_ = std::current_exception();
    }
  }

  JpegRowReader& reader_;
  JpegRowWriter::Sink out_;
  DetectionParams params_;
  int width_;
  int height_;
  int bandRows_;
  // Zeroed: the rows of the last band past the picture's end are detected too.
  std::vector<TBitmap> slots_;
  DecodeNotes notes_;
  std::optional<JpegRowWriter> writer_;
  std::exception_ptr resultFailure_;
};

// Where a streamed result goes: into its temporary file as it is encoded when its folder is
// there already; else into memory until the photo has decoded whole, since making the
// folders is for results only, and a photo that fails to decode makes none.
class ResultSink {
 public:
  explicit ResultSink(fs::path target) : target_(std::move(target)) {}

  // False when the temporary file cannot be created: the held road then reports that once
  // the photo has decoded.
  bool Open() {
    std::error_code ec;
    const fs::path folder = target_.parent_path();
    if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) return true;
    try {
      file_ = std::make_unique<OutputFile>(target_);
      return true;
    } catch (...) {
      return false;
    }
  }

  void Write(const std::uint8_t* bytes, std::size_t count) {
    if (file_) return file_->Write(bytes, count);
    // Counted against the allocation limit, as the held road's encoded stream is.
    if (count > PixelAllocationLimit() - std::min(PixelAllocationLimit(), held_.size())) {
      throw EOutOfMemory(messages::kOutOfMemory);
    }
    held_.insert(held_.end(), bytes, bytes + count);
  }

  // The result, closed under its temporary name; throws as OutputFile does.
  std::unique_ptr<OutputFile> Close() {
    if (!file_) {
      file_ = std::make_unique<OutputFile>(target_);
      file_->Write(held_.data(), held_.size());
      held_ = {};
    }
    file_->CloseUnsynced();
    return std::move(file_);
  }

 private:
  fs::path target_;
  std::unique_ptr<OutputFile> file_;
  std::vector<std::uint8_t> held_;
};

Outcome ProcessStreamed(const Job& job, const DetectionParams& params, const BatchOptions& options,
                        int detectionThreads, const PictureSized& sized) {
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<JpegRowReader> reader;
  try {
    TFileStream file(job.input.string());
    bytes = ReadStreamBytes(file);
    if (!IsHeifOrAvif(bytes.data(), bytes.size())) {
      reader = std::make_unique<JpegRowReader>(bytes.data(), bytes.size());
      // Its picture's share of the budget, as if it were held: a progressive file's
      // coefficients take about as much, and a baseline one is charged too much, never too
      // little.
      if (sized) sized(reader->Width(), reader->Height());
    }
  } catch (...) {
    return LoadFailed(job, std::current_exception());
  }
  // A result that cannot even be created is reported after the photo's own failures, as
  // the held road has it.
  ResultSink sink(job.output);
  if (!reader || !reader->RowsAreUpright24() || !sink.Open()) {
    // A JPEG has had its share already; taking it twice could wait for ever.
    const PictureSized charge = reader ? PictureSized() : sized;
    reader.reset();
    return ProcessHeld(job, params, options, detectionThreads,
                       [&] { return LoadPhotoFromMemory(std::move(bytes), {}, charge); });
  }
  Outcome outcome;
  std::optional<StreamedPhoto> photo;
  try {
    reader->Start();
    photo.emplace(
        *reader, [&sink](const std::uint8_t* b, std::size_t n) { sink.Write(b, n); }, params);
  } catch (...) {
    return LoadFailed(job, std::current_exception());
  }
  if (const auto failure = photo->Run()) {
    if (failure->stage != 2) return LoadFailed(job, failure->error);
    return ResultFailed(std::move(outcome), failure->error);
  }
  Detected detected;
  if (!photo->Notes().damageText.empty()) detected.damage = "libjpeg: " + photo->Notes().damageText;
  detected.intact = photo->Notes().intact;
  outcome.detected = true;
  outcome.width = reader->Width();
  outcome.height = reader->Height();
  outcome.a = params.a;
  outcome.c = params.c;
  outcome.damaged = !detected.damage.empty();
  outcome.message = WrittenMessage(detected, outcome.width, outcome.height, false);
  if (photo->ResultFailure()) return ResultFailed(std::move(outcome), photo->ResultFailure());
  try {
    outcome.pending = sink.Close();
  } catch (...) {
    return ResultFailed(std::move(outcome), std::current_exception());
  }
  outcome.kind = Outcome::kWritten;
  return outcome;
}

}  // namespace

Detected LoadAndDetect(const std::string& path, const DetectionParams& params, bool autoGain,
                       EmphasisMethod method, int detectionThreads, const PictureSized& sized) {
  return DetectLoaded([&] { return LoadPhotoFile(path, {}, sized); }, params, autoGain, method,
                      detectionThreads);
}

Outcome ProcessFile(const Job& job, const DetectionParams& params, const BatchOptions& options,
                    int detectionThreads, MemoryBudget* budget) {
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
  if (Streamable(options)) return ProcessStreamed(job, params, options, detectionThreads, sized);
  const std::string path = job.input.string();
  return ProcessHeld(job, params, options, detectionThreads,
                     [&] { return LoadPhotoFile(path, {}, sized); });
}

}  // namespace venule::batch
