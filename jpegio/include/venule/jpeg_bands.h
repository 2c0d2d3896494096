// A JPEG decoded and encoded a band of rows at a time, for pictures too large to be worth
// holding whole: the same libjpeg settings as the whole-picture decode and encode, so the
// same rows and the same bytes come out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "venule/jpeg_image.h"

namespace venule {

// Decodes JPEG bytes in memory (kept by the caller while this lives) as the JPEG image
// object's decode does with its default settings. Construction reads the header and fails
// as the object's load and decode would before any pixel (EJPEG, EOutOfMemory, a picture
// whose bitmap would pass the allocation limit included).
class JpegRowReader {
 public:
  JpegRowReader(const std::uint8_t* data, std::size_t size);
  ~JpegRowReader();
  JpegRowReader(const JpegRowReader&) = delete;
  JpegRowReader& operator=(const JpegRowReader&) = delete;

  // Whether the rows come out as the upright picture of 24-bit B,G,R pixels: not for a
  // greyscale file (a palette bitmap), a four-component one, nor one whose Exif tag asks for
  // a turn. Only then may Start and Read be used.
  bool RowsAreUpright24() const;
  int Width() const;
  int Height() const;

  // Starts the decode (for a progressive file, reads every scan first).
  void Start();
  // Decodes the next rows, up to count of them, into rows stride bytes apart from first;
  // returns how many came. Throws EJPEG or EOutOfMemory.
  int Read(std::uint8_t* first, std::size_t stride, int count);
  // Once every row is read: ends the decode and tells what it met, as the whole decode does.
  DecodeNotes Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Encodes a 24-bit B,G,R picture exactly as EncodeJpeg does at the given quality, handing
// the stream to `sink` in pieces as it is made. An exception sink throws ends the encode and
// comes out of the Write or Finish that called it; libjpeg's failures throw EJPEG or
// EOutOfMemory.
class JpegRowWriter {
 public:
  using Sink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
  JpegRowWriter(int width, int height, int quality, Sink sink);
  ~JpegRowWriter();
  JpegRowWriter(const JpegRowWriter&) = delete;
  JpegRowWriter& operator=(const JpegRowWriter&) = delete;

  // The next count rows, stride bytes apart from first.
  void Write(const std::uint8_t* first, std::size_t stride, int count);
  // After the last row: ends the stream.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace venule
