/*
 * Test helpers for the venule-batch tool. They build seeded fixture JPEGs, snapshot a folder tree,
 * run the built program as a child process and decode PNG output to RGB. RunBatch and RunShell
 * both go through RunCaptured, which sends the child's stdout and stderr to files in a temporary
 * folder, waits for the child and reads the files back. RunBatchOnTerminal instead forks onto a
 * pseudo-terminal and reads its master side until it closes. A status of -1 means the child could
 * not be waited for or did not exit normally.
 */
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <utility>

// Declared here because no header included above declares it; RunBatch passes it to the child
// unchanged and RunShell copies it.
extern char** environ;

namespace venule::batch::test {

namespace fs = std::filesystem;

std::vector<std::uint8_t> FixtureJpeg(int width, int height, FixtureKind kind, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  // Gray gives 1 component, CMYK gives 4 and colour gives 3.
  const int comps = kind == FixtureKind::kGray ? 1 : kind == FixtureKind::kCmyk ? 4 : 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * comps));
  auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Marks a band 3 pixels wide in every 17, shifted one pixel per 3 rows, so veins run
      // diagonally; at y=3 the columns x=0, 1 and 16 are in a vein.
      const bool vein = (x + y / 3) % 17 < 3;
      // Red ramps from 150 toward 240 across the width; noise is drawn in a fixed order, so one
      // seed always gives the same bytes.
      const int r = 150 + 90 * x / width + noise(rng);
      const int g = (vein ? 130 : 100) + 60 * y / height + noise(rng);
      const int b = (vein ? 140 : 80) + noise(rng);
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * width + x) * comps)];
      if (comps == 1) {
        p[0] = clamp((r + g + b) / 3);
      } else {
        p[0] = clamp(r);
        p[1] = clamp(g);
        p[2] = clamp(b);
        // The extra noise draw shifts the random sequence, so CMYK pixels differ from colour ones
        // with the same seed.
        if (comps == 4) p[3] = clamp(200 + noise(rng));
      }
    }
  }

  ::venule::test::EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.components = comps;
  recipe.input = comps == 1 ? JCS_GRAYSCALE : comps == 4 ? JCS_CMYK : JCS_RGB;
  recipe.quality = 92;
  // Captures pixels by reference, which is valid because Encode runs before pixels goes out of
  // scope.
  recipe.sample = [&pixels, width, comps](int x, int y, int c) {
    return pixels[static_cast<std::size_t>((y * width + x) * comps + c)];
  };
  return ::venule::test::Encode(recipe);
}

std::map<std::string, std::vector<std::uint8_t>> Tree(const fs::path& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  // A missing root gives an empty map rather than an iterator error.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative paths in sorted map order, so two trees compare without regard to walk
    // order.
    if (e.is_regular_file()) files[e.path().lexically_relative(root).string()] = ReadFile(e.path());
  }
  return files;
}

std::string BatchProgram() { return std::string(VENULE_BINARY_DIR) + "/tools/venule-batch"; }

namespace {

// The pointers point into the strings of all, so all must outlive the result; the trailing null
// ends the list as exec-style calls need.
std::vector<char*> Argv(std::vector<std::string>& all) {
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program all[0] with stdin from /dev/null and stdout, stderr captured.
RunResult RunCaptured(std::vector<std::string> all, const fs::path& cwd, char** env) {
  TempDir io;
  const std::string outPath = (io.path() / "stdout").string();
  const std::string errPath = (io.path() / "stderr").string();
  std::vector<char*> argv = Argv(all);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be a path.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + all[0]);
  RunResult result;
  result.status = WaitStatus(pid);
  // Both files are read only after the child has been waited for, so they hold all of its output.
  result.out = ::venule::test::ReadText(outPath);
  result.err = ::venule::test::ReadText(errPath);
  return result;
}

}  // namespace

RunResult RunBatch(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> all{BatchProgram()};
  all.insert(all.end(), args.begin(), args.end());
  return RunCaptured(std::move(all), cwd, environ);
}

RunResult RunShell(const std::string& script, const fs::path& cwd) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Appended after the copied environment, so the script can call the tool as "$VENULE_BATCH".
  env.push_back("VENULE_BATCH=" + BatchProgram());
  std::vector<char*> envp = Argv(env);
  // envp points into env, which lives until RunCaptured returns.
  return RunCaptured({"/bin/sh", "-c", script}, cwd, envp.data());
}

RunResult RunBatchOnTerminal(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> all{BatchProgram()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(all);
  winsize size{};
  // A fixed 100 by 30 terminal keeps size-dependent output the same from run to run.
  size.ws_col = 100;
  size.ws_row = 30;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // A failed chdir or exec ends the child with 127, which the caller sees as its status.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    // Both streams share the terminal, so everything lands in err and out stays empty.
    result.err.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  // The wait comes after the read loop; waiting first could leave the child blocked writing to a
  // full terminal.
  result.status = WaitStatus(pid);
  return result;
}

Png ReadPng(const fs::path& path) {
  Png png;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    return png;
  }
  // The file's own channel count must be read before format is overwritten with RGB.
  png.channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
  image.format = PNG_FORMAT_RGB;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  // Sized after the format is set, so the buffer holds 3 bytes per pixel.
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
  }
  return png;
}

}  // namespace venule::batch::test
