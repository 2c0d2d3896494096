// The writing side of TJPEGImage: taking a bitmap, encoding it into an in-memory JPEG
// stream, and writing that stream to a file.

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "jpeg_error.h"
#include "venule/errors.h"
#include "venule/jpeg_bands.h"
#include "venule/jpeg_image.h"
#include "venule/whole_file.h"

namespace venule {

namespace {

constexpr std::size_t kDestinationBufferSize = 4096;

// The destination manager: libjpeg fills `buffer`; every full buffer, and the rest at
// termination, is appended to `block`. Growing the block may fail; that must reach libjpeg
// as its own out-of-memory error, never as a C++ exception unwinding through its frames.
// The block counts against the same allocation limit as a bitmap.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first member: libjpeg hands us a pointer to it
  std::vector<std::uint8_t>* block;
  std::size_t limit;
  JOCTET buffer[kDestinationBufferSize];
};

bool Append(MemoryDestination& dest, const JOCTET* bytes, std::size_t count) noexcept {
  std::vector<std::uint8_t>& block = *dest.block;
  if (count > dest.limit - std::min(dest.limit, block.size())) return false;
  try {
    block.insert(block.end(), bytes, bytes + count);
    return true;
  } catch (...) {  // bad_alloc or length_error; the block is left as it was
    return false;
  }
}

MemoryDestination* DestinationOf(j_compress_ptr cinfo) {
  return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

extern "C" void InitDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestinationBufferSize;
}

extern "C" boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  // libjpeg calls this when the buffer is full, whatever free_in_buffer says.
  if (!Append(*dest, dest->buffer, kDestinationBufferSize)) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  }
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestinationBufferSize;
  return TRUE;
}

extern "C" void TermDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  const std::size_t used = kDestinationBufferSize - dest->pub.free_in_buffer;
  if (!Append(*dest, dest->buffer, used)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// What the encoder needs from the bitmap, gathered before any libjpeg call.
struct EncodeSource {
  const TBitmap* bitmap;  // none for an encode fed row bands
  int width;
  int height;
  int quality;
  bool grayscale;
  bool progressive;
  // The rows of an 8-bit or 32-bit bitmap as B,G,R, for the encoder's one layout.
  const BgrRows* rows;
};

// One libjpeg encoder instance with its error manager and destination. The instance is
// destroyed with this object, whichever way the C++ frame that owns it is left.
struct Encoder {
  jpeg_compress_struct cinfo{};  // zeroed: destroying a never-created instance is a no-op
  jpegio::ErrorManager err{};
  MemoryDestination dest{};
  jpeg_destination_mgr* destination = &dest.pub;
  const EncodeSource* source;
  // The band a row-band write hands over: count rows stride apart from first.
  const std::uint8_t* bandFirst = nullptr;
  std::size_t bandStride = 0;
  int bandCount = 0;

  Encoder(const EncodeSource& src, std::vector<std::uint8_t>* out) : source(&src) {
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.block = out;
    dest.limit = PixelAllocationLimit();
  }
  ~Encoder() { jpeg_destroy_compress(&cinfo); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
};

void CreateInstance(Encoder& e) {
  e.cinfo.err = jpegio::InitErrorManager(e.err);
  jpeg_create_compress(&e.cinfo);
  e.cinfo.dest = e.destination;
}

void SetParameters(Encoder& e) {
  j_compress_ptr cinfo = &e.cinfo;
  const EncodeSource& src = *e.source;
  cinfo->image_width = static_cast<JDIMENSION>(src.width);
  cinfo->image_height = static_cast<JDIMENSION>(src.height);
  cinfo->input_components = 3;
  // Our rows are B,G,R; libjpeg-turbo reads that order itself, and the colour space it
  // derives for the file (YCbCr, JFIF) is the one it derives for RGB input.
  cinfo->in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, src.quality, TRUE);
  if (src.grayscale) jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
  if (src.progressive) jpeg_simple_progression(cinfo);
  // Must follow jpeg_set_defaults, which resets it.
  cinfo->dct_method = JDCT_FLOAT;
}

void StartCompress(Encoder& e) { jpeg_start_compress(&e.cinfo, TRUE); }

// A 24-bit bitmap's rows are handed over as they are.
void WriteStoredRows(Encoder& e) {
  j_compress_ptr cinfo = &e.cinfo;
  const TBitmap& bmp = *e.source->bitmap;
  // libjpeg only reads the rows it is handed; the cast is for its non-const row type.
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bmp.ScanLine(static_cast<int>(cinfo->next_scanline)));
    jpeg_write_scanlines(cinfo, &row, 1);
  }
}

// 8-bit rows through the palette, 32-bit rows without their fourth byte: one row of B,G,R
// at a time, in a buffer from libjpeg's pool, which goes with the instance on every way out.
void WriteConvertedRows(Encoder& e) {
  j_compress_ptr cinfo = &e.cinfo;
  JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                cinfo->image_width * 3, 1);
  const int width = static_cast<int>(cinfo->image_width);
  while (cinfo->next_scanline < cinfo->image_height) {
    e.source->rows->Row(static_cast<int>(cinfo->next_scanline), 0, width, rows[0]);
    jpeg_write_scanlines(cinfo, rows, 1);
  }
}

void FinishCompress(Encoder& e) { jpeg_finish_compress(&e.cinfo); }

void WriteBand(Encoder& e) {
  for (int i = 0; i < e.bandCount; ++i) {
    // libjpeg only reads the rows it is handed; the cast is for its non-const row type.
    JSAMPROW row = const_cast<JSAMPROW>(e.bandFirst + e.bandStride * static_cast<std::size_t>(i));
    jpeg_write_scanlines(&e.cinfo, &row, 1);
  }
}

// A destination that hands every full buffer, and the rest at the end, to a sink. What the
// sink throws is kept here and reaches libjpeg as a write error; the caller throws it again
// once out of libjpeg's frames.
constexpr std::size_t kSinkBufferSize = std::size_t{64} << 10;

struct SinkDestination {
  jpeg_destination_mgr pub;  // first member: libjpeg hands us a pointer to it
  const JpegRowWriter::Sink* sink;
  std::exception_ptr failure;
  JOCTET buffer[kSinkBufferSize];
};

SinkDestination* SinkOf(j_compress_ptr cinfo) {
  return reinterpret_cast<SinkDestination*>(cinfo->dest);
}

bool Deliver(SinkDestination& dest, std::size_t count) noexcept {
  try {
    (*dest.sink)(dest.buffer, count);
    return true;
  } catch (...) {
    dest.failure = std::current_exception();
    return false;
  }
}

extern "C" void InitSink(j_compress_ptr cinfo) {
  SinkDestination* dest = SinkOf(cinfo);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kSinkBufferSize;
}

extern "C" boolean EmptySink(j_compress_ptr cinfo) {
  SinkDestination* dest = SinkOf(cinfo);
  // libjpeg calls this when the buffer is full, whatever free_in_buffer says.
  if (!Deliver(*dest, kSinkBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kSinkBufferSize;
  return TRUE;
}

extern "C" void TermSink(j_compress_ptr cinfo) {
  SinkDestination* dest = SinkOf(cinfo);
  if (!Deliver(*dest, kSinkBufferSize - dest->pub.free_in_buffer)) {
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
}

// Encodes src onto the end of *out; a libjpeg failure throws (out then holds a partial
// stream).
void Encode(const EncodeSource& src, std::vector<std::uint8_t>* out) {
  Encoder e(src, out);
  jpegio::Guarded(e, CreateInstance);
  jpegio::Guarded(e, SetParameters);
  jpegio::Guarded(e, StartCompress);
  jpegio::Guarded(
      e, src.bitmap->PixelFormat() == TPixelFormat::pf24bit ? WriteStoredRows : WriteConvertedRows);
  jpegio::Guarded(e, FinishCompress);
}

[[noreturn]] void ThrowCannotWrite(const std::string& path, int code) {
  throw EWriteError(messages::ForFile(messages::CannotWrite, path, code));
}

[[noreturn]] void ThrowCannotCreate(const std::string& path, int code) {
  throw EFCreateError(messages::ForFile(messages::CannotCreate, path, code));
}

// The stream is built in a block of its own, which replaces an object's only once it is
// complete: a failed encoding never leaves a partial stream behind to be saved.
std::shared_ptr<TJPEGData> EncodeBlock(const TBitmap& bitmap, int quality, bool grayscale,
                                       bool progressive) {
  EncodeSource src{};
  src.bitmap = &bitmap;
  src.width = bitmap.Width();
  src.height = bitmap.Height();
  src.quality = quality;
  src.grayscale = grayscale;
  src.progressive = progressive;
  const BgrRows rows(bitmap);
  src.rows = &rows;
  auto data = std::make_shared<TJPEGData>();
  data->StoredWidth = bitmap.Width();
  data->StoredHeight = bitmap.Height();
  // Room for the stream up front: growing by doubling would copy it several times over and
  // fault in fresh pages each time. One byte a pixel is about three times what quality 100
  // takes on a photograph; pages never written are never touched, so the rest costs address
  // space only. Noise-like pictures outgrow it and the block grows from there, as it does
  // when even the reservation cannot be had.
  try {
    data->Data.reserve(
        std::min(PixelAllocationLimit(),
                 static_cast<std::size_t>(data->StoredWidth) * data->StoredHeight + 65536));
  } catch (const std::exception&) {
  }
  Encode(src, &data->Data);
  return data;
}

}  // namespace

struct JpegRowWriter::State {
  Sink sink;
  EncodeSource src{};
  SinkDestination dest{};
  Encoder e;
  State(Sink s, int width, int height, int quality) : sink(std::move(s)), e(src, nullptr) {
    src.width = width;
    src.height = height;
    src.quality = quality;
    dest.pub.init_destination = InitSink;
    dest.pub.empty_output_buffer = EmptySink;
    dest.pub.term_destination = TermSink;
    dest.sink = &sink;
    e.destination = &dest.pub;
  }
  // A step that failed: the sink's own exception if it threw, else libjpeg's.
  void Run(void (*step)(Encoder&)) {
    if (jpegio::RunGuarded(e, step)) return;
    if (dest.failure) std::rethrow_exception(dest.failure);
    jpegio::ThrowJpegError(e.err.pub);
  }
};

JpegRowWriter::JpegRowWriter(int width, int height, int quality, Sink sink)
    : s_(std::make_unique<State>(std::move(sink), width, height, quality)) {
  s_->Run(CreateInstance);
  s_->Run(SetParameters);
  s_->Run(StartCompress);
}

JpegRowWriter::~JpegRowWriter() = default;

void JpegRowWriter::Write(const std::uint8_t* first, std::size_t stride, int count) {
  s_->e.bandFirst = first;
  s_->e.bandStride = stride;
  s_->e.bandCount = count;
  s_->Run(WriteBand);
}

void JpegRowWriter::Finish() { s_->Run(FinishCompress); }

void TJPEGImage::Assign(const TBitmap& bitmap) {
  auto data = std::make_shared<TJPEGData>();
  auto copy = std::make_unique<TBitmap>(bitmap);
  data_ = std::move(data);
  bitmap_ = std::move(copy);
}

void TJPEGImage::DIBNeeded() {
  if (!bitmap_) GetBitmap();
}

void TJPEGImage::Compress() {
  DIBNeeded();
  data_ = EncodeBlock(*bitmap_, CompressionQuality, Grayscale, ProgressiveEncoding);
}

void TJPEGImage::SaveToFile(const std::string& path) {
  if (data_->Data.empty()) Compress();
  const std::vector<std::uint8_t>& bytes = data_->Data;
  // Created, emptied or replaced only now, after the stream is complete.
  const SaveFailure failure = SaveFile(path, bytes.data(), bytes.size());
  if (failure.error == 0) return;
  if (failure.step == SaveFailure::Step::kCreate) ThrowCannotCreate(path, failure.error);
  ThrowCannotWrite(path, failure.error);
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality) {
  return std::move(EncodeBlock(bitmap, quality, /*grayscale=*/false, /*progressive=*/false)->Data);
}

void SaveJpegFile(const TBitmap& bitmap, const std::string& path, int quality) {
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  jpeg.CompressionQuality = quality;
  jpeg.SaveToFile(path);
}

}  // namespace venule
