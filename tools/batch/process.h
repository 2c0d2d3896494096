// One file's whole road: load, detect, encode, write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "budget.h"
#include "options.h"
#include "output_file.h"
#include "plan.h"
#include "venule/auto_gain.h"
#include "venule/bitmap.h"
#include "venule/detection.h"
#include "venule/emphasis.h"
#include "venule/orientation.h"
#include "venule/photo_file.h"

namespace venule::batch {

struct Outcome {
  enum Kind { kWritten, kSkipped, kFailed } kind = kWritten;
  // for kSkipped and kFailed; for kWritten, a damaged photo's warning and a note of --auto
  std::string message;
  // Written, but from a photo whose data were partly missing or corrupt.
  bool damaged = false;
  // Known once the photo is detected (a written file, or one whose save failed).
  bool detected = false;
  int width = 0;
  int height = 0;
  std::int32_t a = 0;  // amplification used
  std::int32_t c = 0;  // lower cut-off used
  // A kWritten outcome's result, written and closed under its temporary name: not yet
  // durable nor in place (PlaceDurably does both).
  std::unique_ptr<OutputFile> pending;
};

// The detected picture and the amplification and lower cut-off that made it.
struct Detected {
  TBitmap bitmap;
  std::int32_t a = 0;
  std::int32_t c = 0;
  std::string note;  // why --auto kept the given pair
  // For a photo whose data were partly missing or corrupt: what the decoder said (its
  // library named) and the part of the picture decoded whole. Empty when it was whole.
  std::string damage;
  PixelRect intact;
  // Whether the decoder tells which part that is: libjpeg does; libde265 only says that the
  // HEVC data of a HEIF were damaged, and the whole picture counts as decoded.
  bool intactKnown = true;
};

// Loads and detects exactly as the window's load and detection commands do, holding one
// image at a time; the detection uses up to detectionThreads threads (as Detect takes
// them). With a budget, the photo's share of it (PictureBytes) is taken once its size is
// read, before it is decoded, and given back when its result is written or it failed.
// Every failure is caught and returned with its message; nothing is thrown. A written
// result is left pending.
Outcome ProcessFile(const Job& job, const DetectionParams& params, const BatchOptions& options,
                    int detectionThreads, MemoryBudget* budget = nullptr);

// Makes the pending results of outcomes[i] (the result of jobs[i]) durable with one sync of
// each file system they are on, then moves each to its final name and syncs again so the
// names last too: a kWritten outcome is then on disk whole under its name. One whose data
// could not be synced becomes kFailed (its temporary file removed), one whose name was
// taken meanwhile (without overwrite) kSkipped. Outcomes with nothing pending stay as they
// are. Nothing is thrown.
// syncs keeps the descriptors of the data's syncs from one batch to the next, so that no
// write-back error is missed because the sync of an earlier batch's names reported it.
void PlaceDurably(const std::vector<const Job*>& jobs, std::vector<Outcome>& outcomes,
                  bool overwrite, FileSystemSyncs& syncs);

// The detected bitmap of one file (JPEG or HEIF, upright), as the window shows it after its
// load and detection (with the spread; another method gives its own values the same levels
// and colouring); with autoGain, params' amplification and lower cut-off are chosen from the
// method's values of the photo's pixels decoded whole (and kept when they have nothing to
// stretch). A greyscale photo under a method that needs colour throws ENeedsColor. sized is
// called once the file's header is read, before it is decoded (PictureSized).
Detected LoadAndDetect(const std::string& path, const DetectionParams& params, bool autoGain,
                       EmphasisMethod method, int detectionThreads, const PictureSized& sized = {});

// The line --auto prints when it keeps the given pair, e.g. "--auto: the colour spread is 0
// at both ends; amplification 1000 and lower cut-off 0 kept"; empty when it chose one.
std::string GainNote(const Gain& gain, EmphasisMethod method);

}  // namespace venule::batch
