#include "heif_canvas.h"

#include <cstring>
#include <map>
#include <string_view>

namespace venule::photoio {

namespace {

// Big-endian fields of a span of the file; any read past its end clears ok, and every later
// read gives 0, so a hostile size can only end the walk, never move it outside the data.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  bool ok = true;

  std::uint64_t Get(unsigned bytes) {
    if (!ok || bytes > n - at) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[at++];
    return v;
  }
  void Skip(std::size_t bytes) {
    if (!ok || bytes > n - at) {
      ok = false;
      return;
    }
    at += bytes;
  }
};

struct Box {
  std::string_view type;
  const std::uint8_t* body;
  std::size_t size;
};

// The boxes that follow one another in [data, data + size), ISO/IEC 14496-12 4.2 (a size of
// 1 is a 64-bit size that follows, 0 runs to the end). nullopt when one runs past the end.
std::optional<std::vector<Box>> Boxes(const std::uint8_t* data, std::size_t size) {
  std::vector<Box> boxes;
  Reader r{data, size};
  while (r.ok && r.at < size) {
    const std::size_t start = r.at;
    std::uint64_t length = r.Get(4);
    const auto* type = reinterpret_cast<const char*>(data + r.at);
    r.Skip(4);
    if (length == 1) length = r.Get(8);
    if (length == 0) length = size - start;
    const std::size_t header = r.at - start;
    if (!r.ok || length < header || length > size - start) return std::nullopt;
    boxes.push_back({{type, 4}, data + r.at, static_cast<std::size_t>(length - header)});
    r.at = start + static_cast<std::size_t>(length);
  }
  if (!r.ok) return std::nullopt;
  return boxes;
}

const Box* Find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& b : boxes) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

// Item types from iinf's infe entries of version 2 and 3 (earlier ones name no type).
std::optional<std::map<std::uint32_t, std::string_view>> ItemTypes(const Box& iinf) {
  Reader r{iinf.body, iinf.size};
  const auto version = r.Get(1);
  r.Skip(3);
  r.Skip(version == 0 ? 2 : 4);
  if (!r.ok) return std::nullopt;
  const auto entries = Boxes(iinf.body + r.at, iinf.size - r.at);
  if (!entries) return std::nullopt;
  std::map<std::uint32_t, std::string_view> types;
  for (const Box& infe : *entries) {
    if (infe.type != "infe") continue;
    Reader e{infe.body, infe.size};
    const auto v = e.Get(1);
    e.Skip(3);
    if (v < 2) continue;
    const auto id = static_cast<std::uint32_t>(e.Get(v == 2 ? 2 : 4));
    e.Skip(2);
    if (!e.ok || e.n - e.at < 4) return std::nullopt;
    types[id] = {reinterpret_cast<const char*>(infe.body + e.at), 4};
  }
  return types;
}

struct Extent {
  unsigned construction;  // 0: offsets into the file, 1: into idat
  std::uint64_t offset;
  std::uint64_t length;  // 0: to the end
};

// Each item's extents from iloc (ISO/IEC 14496-12 8.11.3, versions 0 to 2).
std::optional<std::map<std::uint32_t, std::vector<Extent>>> ItemExtents(const Box& iloc) {
  Reader r{iloc.body, iloc.size};
  const auto version = static_cast<unsigned>(r.Get(1));
  r.Skip(3);
  const auto sizes = static_cast<unsigned>(r.Get(2));
  const unsigned offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15;
  const unsigned baseSize = (sizes >> 4) & 15, indexSize = version >= 1 ? sizes & 15 : 0;
  if (version > 2) return std::nullopt;
  const auto count = r.Get(version < 2 ? 2 : 4);
  std::map<std::uint32_t, std::vector<Extent>> items;
  for (std::uint64_t i = 0; r.ok && i < count; ++i) {
    const auto id = static_cast<std::uint32_t>(r.Get(version < 2 ? 2 : 4));
    const unsigned construction = version >= 1 ? static_cast<unsigned>(r.Get(2) & 15) : 0;
    r.Skip(2);  // data reference index
    const std::uint64_t base = r.Get(baseSize);
    const auto extents = r.Get(2);
    std::vector<Extent>& list = items[id];
    for (std::uint64_t e = 0; r.ok && e < extents; ++e) {
      r.Skip(indexSize);
      const std::uint64_t offset = r.Get(offsetSize);
      list.push_back({construction, base + offset, r.Get(lengthSize)});
    }
  }
  if (!r.ok) return std::nullopt;
  return items;
}

// The first bytes of an item's data, its extents joined, as far as `want` bytes.
std::vector<std::uint8_t> ItemHead(const std::vector<Extent>& extents, const std::uint8_t* file,
                                   std::size_t fileSize, const Box* idat, std::size_t want) {
  std::vector<std::uint8_t> head;
  for (const Extent& e : extents) {
    if (e.construction > 1 || (e.construction == 1 && idat == nullptr)) break;
    const std::uint8_t* from = e.construction == 1 ? idat->body : file;
    const std::size_t size = e.construction == 1 ? idat->size : fileSize;
    if (e.offset >= size) break;
    const std::uint64_t available = size - e.offset;
    const std::uint64_t length = e.length == 0 ? available : std::min(e.length, available);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, want));
    head.insert(head.end(), from + e.offset, from + e.offset + take);
    want -= take;
    if (want == 0 || length < e.length) break;
  }
  return head;
}

// ImageGrid and ImageOverlay (ISO/IEC 23008-12 6.6.2.3 and 6.6.2.2): the canvas follows the
// version, the flags and, for an overlay, four 16-bit background channels; bit 0 of the flags
// makes its fields 32-bit.
std::optional<CanvasSize> Canvas(std::string_view type, const std::vector<std::uint8_t>& head) {
  Reader r{head.data(), head.size()};
  r.Skip(1);
  const unsigned field = (r.Get(1) & 1) != 0 ? 4 : 2;
  r.Skip(type == "grid" ? 2 : 8);
  const auto width = static_cast<std::uint32_t>(r.Get(field));
  const auto height = static_cast<std::uint32_t>(r.Get(field));
  if (!r.ok) return std::nullopt;
  return CanvasSize{width, height};
}

}  // namespace

std::optional<std::vector<CanvasSize>> DerivedCanvases(const std::uint8_t* data, std::size_t size) {
  const auto top = Boxes(data, size);
  const Box* meta = top ? Find(*top, "meta") : nullptr;
  if (meta == nullptr || meta->size < 4) return std::nullopt;
  const auto inner = Boxes(meta->body + 4, meta->size - 4);
  if (!inner) return std::nullopt;
  const Box* iinf = Find(*inner, "iinf");
  const Box* iloc = Find(*inner, "iloc");
  if (iinf == nullptr || iloc == nullptr) return std::nullopt;
  const auto types = ItemTypes(*iinf);
  const auto extents = ItemExtents(*iloc);
  if (!types || !extents) return std::nullopt;
  std::vector<CanvasSize> canvases;
  for (const auto& [id, type] : *types) {
    if (type != "grid" && type != "iovl") continue;
    const auto found = extents->find(id);
    if (found == extents->end()) return std::nullopt;
    const auto canvas = Canvas(type, ItemHead(found->second, data, size, Find(*inner, "idat"), 18));
    if (!canvas) return std::nullopt;
    canvases.push_back(*canvas);
  }
  return canvases;
}

}  // namespace venule::photoio
