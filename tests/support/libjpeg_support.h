// libjpeg instances for the tests' own encoders and reference decoders, owned and guarded
// the way the library's are (jpeg_guard.h): the instance is destroyed with its owner on
// every way out, and a libjpeg failure becomes a C++ exception with libjpeg's own message
// instead of the default error manager's exit(), which would end the test program without
// a word from GoogleTest.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "jpeg_guard.h"

namespace venule::test {

// Warnings (a corrupt-data notice, say) stay off the test output.
extern "C" inline void QuietWarning(j_common_ptr, int) {}

template <class Struct, void (*Destroy)(Struct*)>
struct LibjpegInstance {
  Struct cinfo{};  // zeroed: destroying a never-created instance is a no-op
  jpegio::ErrorManager err{};

  LibjpegInstance() {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegio::JumpToGuard;
    err.pub.emit_message = QuietWarning;
  }
  ~LibjpegInstance() { Destroy(&cinfo); }
  LibjpegInstance(const LibjpegInstance&) = delete;
  LibjpegInstance& operator=(const LibjpegInstance&) = delete;
};

using Compressor = LibjpegInstance<jpeg_compress_struct, jpeg_destroy_compress>;
using Decompressor = LibjpegInstance<jpeg_decompress_struct, jpeg_destroy_decompress>;

// The buffer jpeg_mem_dest fills. Declared before the instance that writes it, so that it
// is freed only after the instance is gone.
struct MemoryOutput {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  MemoryOutput() = default;
  ~MemoryOutput() { free(data); }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  std::vector<std::uint8_t> Bytes() const { return {data, data + size}; }
};

// Runs step(owner) guarded; a libjpeg failure throws std::runtime_error with the library's
// message. The step may hold no object with a destructor while inside libjpeg.
template <class Owner, class Step>
void Guarded(Owner& owner, Step step) {
  if (jpegio::RunGuarded(owner, step)) return;
  char text[JMSG_LENGTH_MAX] = {};
  owner.err.pub.format_message(reinterpret_cast<j_common_ptr>(&owner.cinfo), text);
  throw std::runtime_error(std::string("libjpeg: ") + text);
}

}  // namespace venule::test
