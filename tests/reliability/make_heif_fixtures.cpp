// Writes the hostile HEIF fixtures (and a JPEG with a broken Exif segment) into a folder:
//   venule_make_heif_fixtures OUTDIR
// The fixtures in tests/reliability/fixtures/ were made with it; fixtures/README.md says what
// each guards against, expected.txt how loading it must end.
//
// HEIF files are ISO base media files (ISO/IEC 14496-12) holding items (ISO/IEC 23008-12):
// a file type box, a meta box listing the items, their properties and where their data lie,
// and an mdat box with the data. libheif encodes one 64 x 64 picture with x265; this program
// takes its HEVC configuration box and coded data and writes every fixture with boxes of its
// own, so that each can say exactly what is wrong with it.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "jpeg_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void PutType(Bytes& b, const char* type) { b.insert(b.end(), type, type + 4); }
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

Bytes Box(const char* type, const Bytes& payload) {
  // Sized first and filled in place: GCC 12 takes pushes onto an empty vector here for
  // overflows.
  Bytes b(payload.size() + 8);
  const auto size = static_cast<std::uint32_t>(b.size());
  for (int i = 0; i < 4; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  std::memcpy(b.data() + 4, type, 4);
  std::copy(payload.begin(), payload.end(), b.begin() + 8);
  return b;
}
Bytes FullBox(const char* type, unsigned version, std::uint32_t flags, const Bytes& payload) {
  Bytes p;
  Put32(p, (version << 24) | flags);
  Append(p, payload);
  return Box(type, p);
}

// The HEVC configuration box and the coded picture of one 64 x 64 picture, as libheif's
// encoder writes them (without its grid wrapping, so the file holds one plain hvc1 item).
struct Hevc {
  Bytes hvcC;  // the whole box
  Bytes data;  // the item's data: length-prefixed NAL units
};

void Check(const heif_error& e, const char* what) {
  if (e.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + e.message);
}

heif_error Collect(heif_context*, const void* data, size_t size, void* out) {
  auto* bytes = static_cast<Bytes*>(out);
  bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

std::size_t FindType(const Bytes& b, const char* type) {
  for (std::size_t i = 4; i + 4 <= b.size(); ++i) {
    if (std::memcmp(&b[i], type, 4) == 0) return i - 4;  // the box's size field
  }
  throw std::runtime_error(std::string("no ") + type + " box");
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

Hevc EncodeBase() {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  Check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder), "encoder");
  Check(heif_encoder_set_lossy_quality(encoder, 80), "quality");
  heif_image* image = nullptr;
  Check(heif_image_create(64, 64, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image),
        "image");
  Check(heif_image_add_plane(image, heif_channel_interleaved, 64, 64, 8), "plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = plane + y * stride + x * 3;
      p[0] = static_cast<std::uint8_t>(x < 16 && y < 16 ? 240 : 4 * x);
      p[1] = static_cast<std::uint8_t>(4 * y);
      p[2] = 120;
    }
  }
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->macOS_compatibility_workaround = 0;
  Check(heif_context_encode_image(ctx, image, encoder, options, nullptr), "encode");
  Bytes file;
  heif_writer writer{1, Collect};
  Check(heif_context_write(ctx, &writer, &file), "write");
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);

  Hevc hevc;
  const std::size_t hvcC = FindType(file, "hvcC");
  hevc.hvcC.assign(file.begin() + static_cast<std::ptrdiff_t>(hvcC),
                   file.begin() + static_cast<std::ptrdiff_t>(hvcC + Get32(file, hvcC)));
  const std::size_t mdat = FindType(file, "mdat");
  hevc.data.assign(file.begin() + static_cast<std::ptrdiff_t>(mdat + 8),
                   file.begin() + static_cast<std::ptrdiff_t>(mdat + Get32(file, mdat)));
  return hevc;
}

// One item of a file being written.
struct Item {
  unsigned id;
  const char* type;             // "hvc1" or "grid"
  Bytes data;                   // stored in mdat
  std::vector<unsigned> props;  // 1-based indices into the property list
  bool dataPastTheEnd = false;  // the item's extent points beyond the file
};

struct HeifFile {
  unsigned primary = 1;
  std::vector<Bytes> properties;  // boxes of ipco, in order
  std::vector<Item> items;
  std::vector<std::pair<unsigned, std::vector<unsigned>>> dimg;  // grid -> tiles

  Bytes Meta(std::uint32_t mdatData) const {
    Bytes hdlr;
    Put32(hdlr, 0);
    PutType(hdlr, "pict");
    for (int i = 0; i < 3; ++i) Put32(hdlr, 0);
    hdlr.push_back(0);
    Bytes pitm;
    Put16(pitm, primary);
    Bytes infes;
    Put16(infes, static_cast<unsigned>(items.size()));
    for (const Item& item : items) {
      Bytes infe;
      Put16(infe, item.id);
      Put16(infe, 0);
      PutType(infe, item.type);
      infe.push_back(0);
      Append(infes, FullBox("infe", 2, 0, infe));
    }
    Bytes iref;
    for (const auto& [from, to] : dimg) {
      Bytes ref;
      Put16(ref, from);
      Put16(ref, static_cast<unsigned>(to.size()));
      for (const unsigned t : to) Put16(ref, t);
      Append(iref, Box("dimg", ref));
    }
    Bytes ipco;
    for (const Bytes& p : properties) Append(ipco, p);
    Bytes ipma;
    Put32(ipma, static_cast<std::uint32_t>(items.size()));
    for (const Item& item : items) {
      Put16(ipma, item.id);
      ipma.push_back(static_cast<std::uint8_t>(item.props.size()));
      for (const unsigned p : item.props) ipma.push_back(static_cast<std::uint8_t>(0x80 | p));
    }
    Bytes iloc = {0x44, 0x00};  // 4-byte offsets and lengths, no base offset
    Put16(iloc, static_cast<unsigned>(items.size()));
    std::uint32_t at = mdatData;
    for (const Item& item : items) {
      Put16(iloc, item.id);
      Put16(iloc, 0);
      Put16(iloc, 1);
      Put32(iloc, item.dataPastTheEnd ? 0x00100000 : at);
      Put32(iloc, static_cast<std::uint32_t>(item.data.size()));
      at += static_cast<std::uint32_t>(item.data.size());
    }
    Bytes meta;
    Append(meta, FullBox("hdlr", 0, 0, hdlr));
    Append(meta, FullBox("pitm", 0, 0, pitm));
    Append(meta, FullBox("iinf", 0, 0, infes));
    if (!iref.empty()) Append(meta, FullBox("iref", 0, 0, iref));
    Append(meta, Box("iprp", Box("ipco", ipco) + FullBox("ipma", 0, 0, ipma)));
    Append(meta, FullBox("iloc", 0, 0, iloc));
    return FullBox("meta", 0, 0, meta);
  }

  Bytes Write() const {
    Bytes ftyp;
    PutType(ftyp, "heic");
    Put32(ftyp, 0);
    PutType(ftyp, "mif1");
    PutType(ftyp, "heic");
    const Bytes head = Box("ftyp", ftyp);
    // The meta box's size does not depend on the offsets it records.
    const auto mdatData = static_cast<std::uint32_t>(head.size() + Meta(0).size() + 8);
    Bytes mdat;
    for (const Item& item : items) Append(mdat, item.data);
    Bytes file = head;
    Append(file, Meta(mdatData));
    Append(file, Box("mdat", mdat));
    return file;
  }
};

Bytes Ispe(std::uint32_t width, std::uint32_t height) {
  Bytes p;
  Put32(p, width);
  Put32(p, height);
  return FullBox("ispe", 0, 0, p);
}

// A grid of rows x columns tiles of 64 x 64 (ImageGrid, ISO/IEC 23008-12 6.6.2.3.2).
// The canvas is 64 pixels a tile unless the caller names another output size.
Bytes GridData(unsigned rows, unsigned columns, unsigned width = 0, unsigned height = 0) {
  Bytes g = {0, 0, static_cast<std::uint8_t>(rows - 1), static_cast<std::uint8_t>(columns - 1)};
  Put16(g, width != 0 ? width : 64 * columns);
  Put16(g, height != 0 ? height : 64 * rows);
  return g;
}

HeifFile Single(const Hevc& hevc, std::uint32_t width = 64, std::uint32_t height = 64) {
  HeifFile f;
  f.properties = {hevc.hvcC, Ispe(width, height)};
  f.items = {{1, "hvc1", hevc.data, {1, 2}}};
  return f;
}

// A 2 x 1 grid (128 x 64) of the same tile twice; turn adds an irot property (90 degrees
// anticlockwise) to the grid.
HeifFile Grid(const Hevc& hevc, bool turn = false) {
  HeifFile f;
  f.properties = {hevc.hvcC, Ispe(64, 64), Ispe(128, 64)};
  if (turn) f.properties.push_back(Box("irot", {1}));
  f.primary = 1;
  Item grid{1, "grid", GridData(1, 2), {3}};
  if (turn) grid.props.push_back(4);
  f.items = {grid, {2, "hvc1", hevc.data, {1, 2}}, {3, "hvc1", hevc.data, {1, 2}}};
  f.dimg = {{1, {2, 3}}};
  return f;
}

void Save(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    const Hevc hevc = EncodeBase();
    const Bytes whole = Single(hevc).Write();

    Save(dir, "heif-plain-64x64.heic", whole);
    Save(dir, "heif-grid-128x64.heic", Grid(hevc).Write());
    Save(dir, "heif-grid-turned-64x128.heic", Grid(hevc, true).Write());
    Save(dir, "heif-declares-65500x65500.heic", Single(hevc, 65500, 65500).Write());
    Save(dir, "heif-declares-20000x20000.heic", Single(hevc, 20000, 20000).Write());
    Save(dir, "heif-declares-16x16.heic", Single(hevc, 16, 16).Write());

    HeifFile missing = Grid(hevc);
    missing.items.pop_back();  // the grid still names tile 3
    Save(dir, "heif-grid-missing-tile.heic", missing.Write());
    HeifFile noData = Grid(hevc);
    noData.items.back().dataPastTheEnd = true;
    Save(dir, "heif-grid-tile-data-past-end.heic", noData.Write());
    // The grid's own data ask for a 30000 x 30000 canvas while its size property still says
    // 128 x 64, the size the declared-size check sees.
    HeifFile wideCanvas = Grid(hevc);
    wideCanvas.items[0].data = GridData(1, 2, 30000, 30000);
    Save(dir, "heif-grid-canvas-30000x30000.heic", wideCanvas.Write());
    // The same canvas behind a size property of 64 x 30000 (5.8 MB): a longest side that
    // fits the declared picture also lets a square canvas of that side through.
    HeifFile tallThin = wideCanvas;
    tallThin.properties[2] = Ispe(64, 30000);
    Save(dir, "heif-grid-declares-64x30000-canvas-30000x30000.heic", tallThin.Write());
    // An overlay of the two tiles at (0, 0) and (64, 0) on the same canvas behind the same
    // size property (ImageOverlay, ISO/IEC 23008-12 6.6.2.2: version, flags, four 16-bit
    // background channels, 16-bit canvas and offsets).
    HeifFile overlay = tallThin;
    overlay.items[0].type = "iovl";
    overlay.items[0].data = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    Put16(overlay.items[0].data, 30000);
    Put16(overlay.items[0].data, 30000);
    for (const unsigned x : {0u, 64u, 0u, 0u}) Put16(overlay.items[0].data, x);
    Save(dir, "heif-overlay-declares-64x30000-canvas-30000x30000.heic", overlay.Write());
    HeifFile noPrimary = Single(hevc);
    noPrimary.primary = 9;
    Save(dir, "heif-primary-missing.heic", noPrimary.Write());

    // The coded slice's bytes after its first few replaced by a pattern the decoder cannot
    // parse; the parameter sets in hvcC stay whole.
    HeifFile corrupt = Single(hevc);
    Bytes& data = corrupt.items[0].data;
    for (std::size_t i = 12; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 151 + 7);
    Save(dir, "heif-corrupt-hevc.heic", corrupt.Write());

    const std::size_t mdat = FindType(whole, "mdat");
    Save(dir, "heif-cut-in-data.heic",
         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(mdat + 40)));
    const std::size_t iprp = FindType(whole, "iprp");
    Save(dir, "heif-cut-in-meta.heic",
         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(iprp + 20)));
    Save(
        dir, "heif-ftyp-only.heic",
        Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(FindType(whole, "meta"))));
    Bytes oversized = whole;
    const std::size_t meta = FindType(oversized, "meta");
    oversized[meta] = 0x7F;  // the meta box claims nearly 2 GiB
    Save(dir, "heif-box-larger-than-file.heic", oversized);

    Save(dir, "heif-really-jpeg.heic",
         venule::test::MakeJpeg(venule::test::JpegKind::kBaseline, 24, 16));
    Save(dir, "heif-really-text.heic",
         Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o', '\n'});

    // An Exif directory whose entry count runs far past its segment, holding an Orientation
    // entry that asks for a turn: the tag is not trusted and the picture loads as stored.
    const Bytes brokenExif = {'E',  'x',  'i',  'f',  0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                              0x7F, 0xFF, 0x01, 0x12, 0, 3, 0,   0,   0, 1,  0, 6, 0, 0};
    Save(dir, "jpeg-broken-exif-24x16.jpg",
         venule::test::WithApp1(venule::test::MakeJpeg(venule::test::JpegKind::kBaseline, 24, 16),
                                brokenExif));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
