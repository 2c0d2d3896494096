#include "jpeg_read.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "exif_orientation.h"
#include "jpeg_error.h"
#include "venule/errors.h"
#include "venule/jpeg_bands.h"

namespace venule::jpegio {

namespace {

// libjpeg asks for input in pieces no larger than this, as its own file source would.
constexpr std::size_t kChunkSize = 4096;

// What the source hands out once the data have run out: an end-of-image marker, so that a
// file cut short decodes with the missing part left at the library's neutral value.
constexpr JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

MemorySource* SourceOf(j_decompress_ptr cinfo) {
  return reinterpret_cast<MemorySource*>(cinfo->src);
}

extern "C" void InitSource(j_decompress_ptr) {}
extern "C" void TermSource(j_decompress_ptr) {}

extern "C" boolean FillInputBuffer(j_decompress_ptr cinfo) {
  MemorySource* src = SourceOf(cinfo);
  if (src->offset >= src->size) {
    if (src->size == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kFakeEoi;
    src->pub.bytes_in_buffer = sizeof kFakeEoi;
    return TRUE;
  }
  const std::size_t n = std::min(kChunkSize, src->size - src->offset);
  src->pub.next_input_byte = src->data + src->offset;
  src->pub.bytes_in_buffer = n;
  src->offset += n;
  return TRUE;
}

extern "C" void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto remaining = static_cast<std::size_t>(count);
  jpeg_source_mgr* pub = cinfo->src;
  while (remaining > pub->bytes_in_buffer) {
    remaining -= pub->bytes_in_buffer;
    // Never suspends: past the end it keeps handing out the fake end marker.
    (void)FillInputBuffer(cinfo);
  }
  pub->next_input_byte += remaining;
  pub->bytes_in_buffer -= remaining;
}

// What libjpeg's warnings said about the picture's data during one decode. libjpeg goes on
// past missing or corrupt entropy-coded data (the missing part comes out flat); this keeps
// where the first such loss struck, counted in output rows of the picture as stored.
struct DataWarnings {
  bool scanning = false;   // the header is read: warnings from here on concern the data
  bool multiScan = false;  // the file codes its picture in several scans
  int code = 0;            // libjpeg's code for the first loss of pixel data; 0: none
  decltype(jpeg_error_mgr::msg_parm) parameters{};  // the parameters of its message
  int intactRows = 0;                               // rows above the first one the loss touched
  // The source ran dry inside a Huffman scan that completes the picture (the only scan, or
  // the last pass of a progressive file), which by itself costs nothing: libjpeg
  // reads a few bytes ahead of the last blocks, so a file that lacks only its end marker
  // meets the end there with every bit it needs in hand. The end is a loss once libjpeg then
  // says it is short of bits (JWRN_HIT_MARKER), and it is recorded as it was met.
  bool endPending = false;
  decltype(jpeg_error_mgr::msg_parm) endParameters{};
  int endRows = 0;
};

// The warnings that mean entropy-coded data were missing, skipped or could not be decoded.
bool LosesData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

// The output rows above the MCU row being read. A scan that brings a component's first (DC)
// values leaves everything from that row on flat; a later pass of a progressive file only
// leaves it coarser.
int RowsAboveTheScan(j_decompress_ptr cinfo) {
  const auto height = static_cast<int>(cinfo->output_height);
  const bool firstValues = cinfo->Ss == 0 && cinfo->Ah == 0;
  const long rows = static_cast<long>(cinfo->input_iMCU_row) * cinfo->max_v_samp_factor *
                    cinfo->min_DCT_scaled_size;  // one MCU row, in output rows
  return firstValues ? static_cast<int>(std::min<long>(rows, height)) : height;
}

// Whether the scans read so far, the one being read included, bring every coefficient of
// every component at full precision: a progressive file that runs out after that lacks
// only its end marker. (A sequential file in several scans is not looked into.)
bool EveryCoefficientComplete(j_decompress_ptr cinfo) {
  if (cinfo->progressive_mode == 0 || cinfo->coef_bits == nullptr) return false;
  for (int c = 0; c < cinfo->num_components; ++c) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (cinfo->coef_bits[c][k] != 0) return false;
    }
  }
  return true;
}

// emit_message of a decode: notes the first warning that cost pixels and shows nothing.
// Inside a scan, input_iMCU_row is the row of MCUs being read. Between scans, only the end of
// a multi-scan file loses anything (its later passes, unless every coefficient has come);
// extraneous bytes there, or a single-scan file that lacks only its end marker, cost no
// pixel. The arithmetic decoder pads a missing end with zeros without a word, so there the
// end itself is the loss.
extern "C" void NoteDataWarning(j_common_ptr common, int level) {
  if (level >= 0 || common->client_data == nullptr || !common->is_decompressor) return;
  auto* w = static_cast<DataWarnings*>(common->client_data);
  const int code = common->err->msg_code;
  if (!w->scanning || w->code != 0 || !LosesData(code)) return;
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  const auto height = static_cast<int>(cinfo->output_height);
  if (w->endPending) {
    w->code = JWRN_JPEG_EOF;
    w->parameters = w->endParameters;
    w->intactRows = w->endRows;
  } else if (cinfo->input_iMCU_row < cinfo->total_iMCU_rows) {
    if (code == JWRN_JPEG_EOF && cinfo->arith_code == 0 &&
        (!w->multiScan || EveryCoefficientComplete(cinfo))) {
      w->endPending = true;
      w->endParameters = common->err->msg_parm;
      w->endRows = RowsAboveTheScan(cinfo);
      return;
    }
    w->code = code;
    w->parameters = common->err->msg_parm;
    w->intactRows = RowsAboveTheScan(cinfo);
  } else if (code == JWRN_JPEG_EOF && w->multiScan && !EveryCoefficientComplete(cinfo)) {
    w->code = code;
    w->parameters = common->err->msg_parm;
    w->intactRows = height;
  }
}

// One libjpeg decoder instance with its error manager and source. The instance is
// destroyed with this object, whichever way the C++ frame that owns it is left.
struct Decoder {
  jpeg_decompress_struct cinfo{};  // zeroed: destroying a never-created instance is a no-op
  ErrorManager err{};
  MemorySource src{};
  DecodeOptions options;
  std::optional<TBitmap> bitmap;
  HeaderInfo header;
  // A full decode keeps the Exif segments and listens to warnings; the header check does not.
  bool fullDecode = false;
  DataWarnings warnings;
  std::optional<UprightRows> rows;
  // The band a row-band read fills: count rows stride apart from first; done says how many
  // came.
  std::uint8_t* bandFirst = nullptr;
  std::size_t bandStride = 0;
  int bandCount = 0;
  int bandDone = 0;

  Decoder(const std::uint8_t* data, std::size_t size) { InitMemorySource(src, data, size); }
  ~Decoder() { jpeg_destroy_decompress(&cinfo); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

void ReadHeader(Decoder& d) {
  j_decompress_ptr cinfo = &d.cinfo;
  cinfo->err = InitErrorManager(d.err);
  jpeg_create_decompress(cinfo);
  // Whole-image buffers (the coefficients of a progressive file, the two-pass quantiser's
  // picture) count against the same limit as a bitmap. Past it libjpeg, having no backing
  // store, stops with an error instead of asking the kernel for more than the machine has;
  // a crafted header can otherwise ask for tens of gigabytes.
  cinfo->mem->max_memory_to_use =
      static_cast<long>(std::min<std::size_t>(PixelAllocationLimit(), LONG_MAX));
  cinfo->src = &d.src.pub;
  if (d.fullDecode) {
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    d.err.pub.emit_message = NoteDataWarning;
    cinfo->client_data = &d.warnings;
  }
  (void)jpeg_read_header(cinfo, TRUE);
  // Two components or five to ten: libjpeg knows no colour space for them and would hand
  // the samples out unconverted, which none of our bitmap formats can hold. Refused as the
  // library refuses any colour conversion it cannot do.
  if (cinfo->jpeg_color_space == JCS_UNKNOWN) ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  if (d.fullDecode) d.warnings.multiScan = jpeg_has_multiple_scans(cinfo) != 0;
  d.header.Width = static_cast<int>(cinfo->image_width);
  d.header.Height = static_cast<int>(cinfo->image_height);
}

void SetParameters(Decoder& d) {
  j_decompress_ptr cinfo = &d.cinfo;
  const DecodeOptions& o = d.options;
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1u << static_cast<unsigned>(o.Scale);
  cinfo->do_block_smoothing = o.Smoothing ? TRUE : FALSE;
  if (o.Grayscale) cinfo->out_color_space = JCS_GRAYSCALE;
  cinfo->dct_method = JDCT_FLOAT;
  // A four-component file is never quantised: the quantiser would build its palette from
  // raw CMYK samples, whose colours mean nothing on screen. It stays a 32-bit bitmap.
  const bool quantise =
      cinfo->out_color_space == JCS_GRAYSCALE ||
      (o.PixelFormat == TJPEGPixelFormat::jf8Bit && cinfo->out_color_space != JCS_CMYK);
  if (quantise) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = 236;
  }
  if (o.Performance == TJPEGPerformance::jpBestSpeed) {
    cinfo->dct_method = JDCT_IFAST;
    cinfo->two_pass_quantize = FALSE;
    cinfo->dither_mode = JDITHER_ORDERED;
  }
  // Same samples as JCS_RGB, delivered in the bitmap's own byte order.
  if (!quantise && cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_BGR;
}

TPixelFormat FormatFor(j_decompress_ptr cinfo) {
  if (cinfo->quantize_colors) return TPixelFormat::pf8bit;
  if (cinfo->out_color_space == JCS_CMYK) return TPixelFormat::pf32bit;
  return TPixelFormat::pf24bit;
}

void ComputeOutputSize(Decoder& d) {
  SetParameters(d);
  // The output size is known before any pixel work; the bitmap is had first so that a
  // bitmap too large fails before the library spends time on the image.
  jpeg_calc_output_dimensions(&d.cinfo);
}

void StartDecompress(Decoder& d) { (void)jpeg_start_decompress(&d.cinfo); }

// The turn the file's Exif segments ask for (kept by jpeg_save_markers during the header).
Orientation ExifOrientation(j_decompress_ptr cinfo) {
  OrientationTags tags;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) ReadOrientationTags(m->data, m->data_length, tags);
  }
  return tags.Result();
}

std::vector<TColor> BuildPalette(j_decompress_ptr cinfo) {
  std::vector<TColor> palette;
  if (cinfo->colormap == nullptr) return palette;
  const int n = cinfo->actual_number_of_colors;
  palette.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (cinfo->out_color_components == 1) {
      const int v = cinfo->colormap[0][i];
      palette.push_back(RGBColor(v, v, v));
    } else {
      palette.push_back(
          RGBColor(cinfo->colormap[0][i], cinfo->colormap[1][i], cinfo->colormap[2][i]));
    }
  }
  return palette;
}

void ReadRows(Decoder& d) {
  j_decompress_ptr cinfo = &d.cinfo;
  UprightRows& rows = *d.rows;
  const bool cmyk = d.bitmap->PixelFormat() == TPixelFormat::pf32bit;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = rows.Next();
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) ERREXIT(cinfo, JERR_BAD_STATE);
    if (cmyk) CMYKToRGB(row, cinfo->output_width);
    rows.Done();
  }
  rows.Finish();
  (void)jpeg_finish_decompress(cinfo);
}

void ReadBand(Decoder& d) {
  j_decompress_ptr cinfo = &d.cinfo;
  d.bandDone = 0;
  while (d.bandDone < d.bandCount && cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = d.bandFirst + d.bandStride * static_cast<std::size_t>(d.bandDone);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) ERREXIT(cinfo, JERR_BAD_STATE);
    ++d.bandDone;
  }
}

void FinishDecompress(Decoder& d) { (void)jpeg_finish_decompress(&d.cinfo); }

// What the decode met, as the notes of a whole decode say it.
DecodeNotes NotesOf(const Decoder& d, Orientation orientation) {
  const auto width = static_cast<int>(d.cinfo.output_width);
  const auto height = static_cast<int>(d.cinfo.output_height);
  DecodeNotes notes;
  notes.orientation = orientation;
  notes.damage = d.warnings.code;
  if (d.warnings.code != 0) notes.damageText = LibraryText(d.warnings.code, d.warnings.parameters);
  const int intact = d.warnings.code != 0 ? d.warnings.intactRows : height;
  notes.intact = UprightRowsRect(orientation, width, height, intact);
  return notes;
}

}  // namespace

void InitMemorySource(MemorySource& src, const std::uint8_t* data, std::size_t size) {
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.data = data;
  src.size = size;
  src.offset = 0;
}

void CMYKToRGB(std::uint8_t* pixels, std::size_t count) {
  for (std::uint8_t* p = pixels; count > 0; --count, p += 4) {
    const unsigned s0 = p[0], s1 = p[1], s2 = p[2], s3 = p[3];
    p[0] = static_cast<std::uint8_t>(s2 * s3 / 255);
    p[1] = static_cast<std::uint8_t>(s1 * s3 / 255);
    p[2] = static_cast<std::uint8_t>(s0 * s3 / 255);
    p[3] = 255;
  }
}

HeaderInfo CheckHeader(const std::uint8_t* data, std::size_t size) {
  Decoder d(data, size);
  Guarded(d, ReadHeader);
  return d.header;
}

TBitmap Decode(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
               DecodeNotes* notes) {
  Decoder d(data, size);
  d.options = options;
  d.fullDecode = true;
  Guarded(d, ReadHeader);
  Guarded(d, ComputeOutputSize);
  const auto width = static_cast<int>(d.cinfo.output_width);
  const auto height = static_cast<int>(d.cinfo.output_height);
  const Orientation orientation = ExifOrientation(&d.cinfo);
  const int uprightWidth = SwapsSides(orientation) ? height : width;
  const int uprightHeight = SwapsSides(orientation) ? width : height;
  d.bitmap.emplace(TBitmap::Uninitialized(uprightWidth, uprightHeight, FormatFor(&d.cinfo)));
  // A decoded picture is soon followed by a second buffer of its size (the detection's
  // result, the next picture's decode): its fresh pages are paid for on another core while
  // this one decodes.
  PreparePixelBuffer(uprightWidth, uprightHeight, FormatFor(&d.cinfo));
  d.rows.emplace(*d.bitmap, orientation, width, height);
  d.warnings.scanning = true;
  Guarded(d, StartDecompress);
  if (std::vector<TColor> palette = BuildPalette(&d.cinfo); !palette.empty()) {
    d.bitmap->SetPalette(std::move(palette));
  }
  Guarded(d, ReadRows);
  if (notes != nullptr) *notes = NotesOf(d, orientation);
  return std::move(*d.bitmap);
}

}  // namespace venule::jpegio

namespace venule {

struct JpegRowReader::State {
  jpegio::Decoder d;
  Orientation orientation = Orientation::kAsStored;
  State(const std::uint8_t* data, std::size_t size) : d(data, size) {}
};

JpegRowReader::JpegRowReader(const std::uint8_t* data, std::size_t size)
    : s_(std::make_unique<State>(data, size)) {
  // The load checks the header on an instance of its own before the decode: its failures
  // come first, as there.
  (void)jpegio::CheckHeader(data, size);
  jpegio::Decoder& d = s_->d;
  d.fullDecode = true;
  jpegio::Guarded(d, jpegio::ReadHeader);
  jpegio::Guarded(d, jpegio::ComputeOutputSize);
  s_->orientation = jpegio::ExifOrientation(&d.cinfo);
}

JpegRowReader::~JpegRowReader() = default;

bool JpegRowReader::RowsAreUpright24() const {
  return s_->orientation == Orientation::kAsStored &&
         jpegio::FormatFor(&s_->d.cinfo) == TPixelFormat::pf24bit;
}

int JpegRowReader::Width() const { return static_cast<int>(s_->d.cinfo.output_width); }
int JpegRowReader::Height() const { return static_cast<int>(s_->d.cinfo.output_height); }

void JpegRowReader::Start() {
  // The whole decode fails here for a bitmap beyond the allocation limit; so does this one,
  // though it never holds the bitmap, so that a header that declares a vast picture over a
  // few bytes of data is refused as it is there.
  const std::optional<std::size_t> stride = RowStride(Width(), TPixelFormat::pf24bit);
  const auto h = static_cast<std::size_t>(Height());
  if (!stride || (h != 0 && *stride > PixelAllocationLimit() / h)) {
    throw EOutOfMemory(messages::kOutOfMemory);
  }
  s_->d.warnings.scanning = true;
  jpegio::Guarded(s_->d, jpegio::StartDecompress);
}

int JpegRowReader::Read(std::uint8_t* first, std::size_t stride, int count) {
  jpegio::Decoder& d = s_->d;
  d.bandFirst = first;
  d.bandStride = stride;
  d.bandCount = count;
  jpegio::Guarded(d, jpegio::ReadBand);
  return d.bandDone;
}

DecodeNotes JpegRowReader::Finish() {
  jpegio::Guarded(s_->d, jpegio::FinishDecompress);
  return jpegio::NotesOf(s_->d, s_->orientation);
}

}  // namespace venule
