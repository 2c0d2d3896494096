#include "test_support.h"

#include "libjpeg_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace venule::test {

namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "venule-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const fs::path p = path_ / name;
  WriteFile(p, bytes);
  return p.string();
}

namespace {

std::uint8_t DefaultSample(int x, int y, int c) {
  // Gradients in different directions per component plus a fine checker texture, so that
  // every block has detail and the chroma differs from the luma.
  const int base = c == 0 ? x * 7 + y * 3 : c == 1 ? y * 5 + 40 : (x + y) * 4 + 90;
  const int texture = ((x / 2 + y / 3) % 2) * 23;
  return static_cast<std::uint8_t>((base + texture + c * 17) & 0xFF);
}

// Only references and trivially destructible locals in the step: libjpeg may jump out of it.
void Compress(Compressor& o, const EncodeRecipe& recipe, const std::uint8_t* samples,
              jpeg_scan_info* scans, MemoryOutput& out) {
  j_compress_ptr c = &o.cinfo;
  jpeg_create_compress(c);
  jpeg_mem_dest(c, &out.data, &out.size);
  c->image_width = static_cast<JDIMENSION>(recipe.width);
  c->image_height = static_cast<JDIMENSION>(recipe.height);
  c->input_components = recipe.components;
  c->in_color_space = recipe.input;
  jpeg_set_defaults(c);
  if (recipe.stored != JCS_UNKNOWN) jpeg_set_colorspace(c, recipe.stored);
  jpeg_set_quality(c, recipe.quality, TRUE);
  if (!recipe.subsample) {
    for (int i = 0; i < c->num_components; ++i) {
      c->comp_info[i].h_samp_factor = 1;
      c->comp_info[i].v_samp_factor = 1;
    }
  }
  c->arith_code = recipe.arithmetic ? TRUE : FALSE;
  c->restart_in_rows = recipe.restartRows;
  // A scan holds at most four components: more go in one sequential scan each.
  if (recipe.progressive) {
    jpeg_simple_progression(c);
  } else if (c->num_components > MAX_COMPS_IN_SCAN) {
    for (int i = 0; i < c->num_components; ++i) {
      scans[i] = jpeg_scan_info{};
      scans[i].comps_in_scan = 1;
      scans[i].component_index[0] = i;
      scans[i].Se = DCTSIZE2 - 1;
    }
    c->scan_info = scans;
    c->num_scans = c->num_components;
  }
  jpeg_start_compress(c, TRUE);
  for (const auto& [code, payload] : recipe.markers) {
    jpeg_write_marker(c, code, payload.data(), static_cast<unsigned>(payload.size()));
  }
  const std::size_t rowBytes =
      static_cast<std::size_t>(recipe.width) * static_cast<std::size_t>(recipe.components);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples + c->next_scanline * rowBytes);
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
}

}  // namespace

Bytes Encode(const EncodeRecipe& recipe) {
  const auto sample = recipe.sample ? recipe.sample : DefaultSample;
  const std::size_t width = static_cast<std::size_t>(recipe.width > 0 ? recipe.width : 0);
  const std::size_t height = static_cast<std::size_t>(recipe.height > 0 ? recipe.height : 0);
  const std::size_t components =
      static_cast<std::size_t>(recipe.components > 0 ? recipe.components : 0);
  Bytes samples(width * height * components);
  std::size_t i = 0;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t k = 0; k < components; ++k) {
        samples[i++] = sample(static_cast<int>(x), static_cast<int>(y), static_cast<int>(k));
      }
    }
  }
  std::array<jpeg_scan_info, MAX_COMPONENTS> scans{};
  MemoryOutput out;
  Compressor c;
  Guarded(c, [&](Compressor& o) { Compress(o, recipe, samples.data(), scans.data(), out); });
  return out.Bytes();
}

std::string InChild(const std::function<bool()>& scenario, unsigned seconds) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    alarm(seconds);
    int code = 3;
    try {
      code = scenario() ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::string("waitpid: ") + std::strerror(errno);
  if (WIFSIGNALED(status)) return strsignal(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case 0:
      return "true";
    case 1:
      return "false";
    case 2:
      return "threw";
    default:
      return "exit " + std::to_string(WEXITSTATUS(status));
  }
}

std::string EndingOfChild(const std::function<void()>& ending, unsigned seconds) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    try {
      ending();
    } catch (...) {
      _exit(2);
    }
    std::exit(0);
  }
  // Polled, not an alarm in the child: what hangs there may be the exit handlers themselves,
  // and the child's own signal state is part of what is tested.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::string("waitpid: ") + std::strerror(errno);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace venule::test
