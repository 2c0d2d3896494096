#include "process.h"

#include <png.h>

#include <filesystem>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "failures.h"
#include "names.h"
#include "output_file.h"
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
    message = DamageText(d.damage, d.intact, d.bitmap.Width(), d.bitmap.Height());
    const bool partial = d.intact.width != d.bitmap.Width() || d.intact.height != d.bitmap.Height();
    if (autoGain && partial) message += "; --auto used only the pixels decoded whole";
  }
  if (!d.note.empty()) message += (message.empty() ? "" : "; ") + d.note;
  return message;
}

}  // namespace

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

void WritePng(const TBitmap& bmp, std::FILE* stream, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bmp.Width());
  image.height = static_cast<png_uint_32>(bmp.Height());
  // Speed over size: the files are for measuring, and default compression costs several
  // times the detection's own time on large photos.
  image.flags = PNG_IMAGE_FLAG_FAST;

  // The rows hold blue, green, red; libpng takes them as they are.
  image.format = PNG_FORMAT_BGR;
  const void* buffer = bmp.Bits();
  png_int_32 stride = static_cast<png_int_32>(bmp.Stride());
  std::vector<std::uint8_t> bgr;
  if (bmp.PixelFormat() != TPixelFormat::pf24bit) {
    // Palette and four-byte bitmaps (greyscale and CMYK files) are rare: spelled out as pixel
    // reads give them, which is what the detection's result means for them.
    const BgrRows rows(bmp);
    const std::size_t w = static_cast<std::size_t>(bmp.Width()) * 3;
    bgr.resize(w * static_cast<std::size_t>(bmp.Height()));
    for (int y = 0; y < bmp.Height(); ++y)
      rows.Row(y, 0, bmp.Width(), bgr.data() + w * static_cast<std::size_t>(y));
    buffer = bgr.data();
    stride = 0;
  }
  if (png_image_write_to_stdio(&image, stream, 0, buffer, stride, nullptr) == 0) {
    const std::string why = image.message;
    png_image_free(&image);
    throw EWriteError("cannot write " + ShellQuote(path) + ": libpng: " + why);
  }
}

Outcome ProcessFile(const Job& job, const DetectionParams& params, const BatchOptions& options,
                    int detectionThreads, MemoryBudget* budget) {
  const OutputFormat format = options.format;
  const bool overwrite = options.overwrite;
  std::error_code ec;
  // Only an input that can be opened at all is worth skipping for; a missing one is
  // reported by the load below.
  if (!overwrite && fs::exists(job.output, ec) && fs::exists(job.input, ec)) {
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
    return Failed(outcome, LoadFailureText(e, job.input));
  } catch (...) {
    // A worker thread must not end the process; the run reports the file and goes on.
    return Failed(outcome, "unknown failure");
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
    if (out->Finish(overwrite) == OutputFile::Commit::kExists) return Skipped(job);
    outcome.kind = Outcome::kWritten;
    return outcome;
  } catch (const EJPEG& e) {
    return Failed(outcome, "cannot encode the result (libjpeg: " + e.LibraryText() + ")");
  } catch (const EOutOfMemory&) {
    return Failed(outcome, "not enough memory for the result");
  } catch (const EOutOfResources&) {
    return Failed(outcome, "not enough memory for the result");
  } catch (const Exception& e) {
    return Failed(outcome, e.Message());
  } catch (const std::bad_alloc&) {
    return Failed(outcome, "not enough memory for the result");
  } catch (const std::exception& e) {
    return Failed(outcome, e.what());
  } catch (...) {
    return Failed(outcome, "unknown failure");
  }
}

}  // namespace venule::batch
