#include "plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "names.h"

namespace venule::batch {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) {
    return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  });
  return s;
}

// The directory entry a path names: its folder resolved, its last component kept. Two
// paths with the same key are the same entry, so renaming onto one replaces the other.
fs::path EntryKey(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec) parent = abs.parent_path().lexically_normal();
  return parent / abs.filename();
}

fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? EntryKey(p) : r;
}

struct Walker {
  fs::path outdirResolved;
  std::vector<std::pair<fs::path, fs::path>> found;  // (file, path relative to the root)
  std::vector<PlanFailure> failures;

  void Walk(const fs::path& root, const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    if (ec) {
      failures.push_back({dir.string(), "cannot read this folder: " + ec.message()});
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
      std::error_code sec;
      const bool isLink = e.is_symlink(sec);
      if (!isLink && e.is_directory(sec)) {
        // Results of an earlier run inside an input folder are not inputs.
        if (!outdirResolved.empty() && fs::equivalent(e.path(), outdirResolved, sec)) continue;
        Walk(root, e.path());
      } else if (e.is_regular_file(sec) &&
                 (HasJpegExtension(e.path()) || HasHeifExtension(e.path()))) {
        found.emplace_back(e.path(), e.path().lexically_relative(root));
      }
    }
  }
};

// Why a name read from a list cannot be planned, or nothing.
std::optional<std::string> ListedNameProblem(const fs::path& name) {
  if (name.is_absolute() || name.has_root_path())
    return "not processed: an absolute name would put its result outside the output folder";
  for (const fs::path& part : name) {
    if (part == "..")
      return "not processed: a name with a '..' component could put its result outside the "
             "output folder";
  }
  return std::nullopt;
}

bool Inside(const fs::path& resolved, const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path rel = resolved.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// "photos/" and "photos" must give the same relative names.
fs::path FolderRoot(const fs::path& input) {
  fs::path root = input.lexically_normal();
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return root;
}

// An input file and its result's name relative to OUTDIR.
struct Candidate {
  fs::path input;
  fs::path rel;
};

// OUTDIR resolved when it is already a folder (a walk skips it), otherwise empty.
fs::path ResolvedFolder(const fs::path& outdir) {
  std::error_code ec;
  return fs::is_directory(outdir, ec) ? Resolved(outdir) : fs::path();
}

// Checking a listed name: an empty, absolute or ".." name is refused; any other keeps its
// relative name below OUTDIR.
std::optional<fs::path> CheckListedName(const std::string& text, const std::string& listName,
                                        std::size_t position, std::vector<PlanFailure>& failures) {
  if (text.empty()) {
    failures.push_back(
        {listName + ":" + std::to_string(position), "invalid zero-length file name"});
    return std::nullopt;
  }
  if (const auto problem = ListedNameProblem(text)) {
    failures.push_back({text, *problem});
    return std::nullopt;
  }
  return FolderRoot(text);
}

// Gathering one input: a folder gives its JPEG files, a regular file itself; anything else,
// and a listed file inside OUTDIR, is refused.
void GatherInput(const std::string& text, const std::optional<fs::path>& listed, Walker& walker,
                 std::vector<Candidate>& candidates, std::vector<PlanFailure>& failures) {
  const fs::path input(text);
  std::error_code ec;
  if (fs::is_directory(input, ec)) {
    const fs::path root = FolderRoot(input);
    walker.found.clear();
    walker.Walk(root, root);
    for (auto& f : walker.found)
      candidates.push_back({f.first, listed ? (*listed / f.second).lexically_normal() : f.second});
  } else if (fs::exists(input, ec) && !fs::is_regular_file(input, ec)) {
    // A pipe or a device would block the load or never end; only files are read.
    failures.push_back({text, "not processed: not a regular file"});
  } else if (listed && Inside(Resolved(input), walker.outdirResolved)) {
    // Results of an earlier run, listed by a find over the whole collection.
    failures.push_back({text, "not processed: it lies inside the output folder"});
  } else {
    candidates.push_back({input, listed ? *listed : input.filename()});
  }
}

// Every name under which an input's bytes can be reached: its own entry and, for a
// symbolic link, the file it points to.
void AddInputEntries(const std::vector<Candidate>& candidates, std::set<fs::path>& entries) {
  for (const Candidate& c : candidates) {
    entries.insert(EntryKey(c.input));
    entries.insert(Resolved(c.input));
  }
}

// Naming the results: a file named twice is planned once; a result that would replace an
// input (a candidate, or a guarded input of another share), or that an earlier input
// already writes, is refused.
void AssignResults(const std::vector<Candidate>& candidates, const std::vector<Candidate>& guarded,
                   const fs::path& outdir, OutputFormat format, Plan& plan) {
  std::set<fs::path> inputEntries;
  AddInputEntries(candidates, inputEntries);
  AddInputEntries(guarded, inputEntries);
  std::set<fs::path> seenInputs;
  std::map<fs::path, fs::path> outputOwner;  // output entry -> input that writes it
  for (const Candidate& c : candidates) {
    if (!seenInputs.insert(Resolved(c.input)).second) continue;
    const fs::path output = outdir / OutputName(c.rel, format);
    const fs::path key = EntryKey(output);
    // Results are renamed into place, so only an output that is an input's own entry
    // could lose that input; a symbolic link at the output is replaced, not followed.
    if (inputEntries.count(key) != 0) {
      plan.failures.push_back(
          {c.input.string(),
           "not processed: its result " + ShellQuote(output.string()) + " is an input file"});
      continue;
    }
    const auto [owner, inserted] = outputOwner.emplace(key, c.input);
    if (!inserted) {
      plan.failures.push_back({c.input.string(), "not processed: its result " +
                                                     ShellQuote(output.string()) +
                                                     " is already the result of " +
                                                     ShellQuote(owner->second.string())});
      continue;
    }
    plan.jobs.push_back({c.input, output});
  }
}

// A fixed hash of a key's bytes, the same on every machine: FNV-1a (64 bits), then the
// finaliser of MurmurHash3 (fmix64), so that keys differing only in their last characters
// (IMG_0001.jpg, IMG_0002.jpg ...) are scattered over the whole order.
std::uint64_t KeyHash(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char ch : key) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3u;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

std::uint64_t ResultKey(const fs::path& rel, OutputFormat format) {
  return KeyHash(OutputName(rel, format).string());
}

// Deals the distinct key hashes of the whole input out to the shares in turn, in the order
// of the hashes: the shares differ by at most one key whatever order the inputs came in,
// and folders spread over all shares. Two keys with the same hash share a share, as two
// inputs with the same result do.
class Dealer {
 public:
  Dealer(std::vector<std::uint64_t> keys, Shard shard) : shard_(shard), order_(std::move(keys)) {
    std::sort(order_.begin(), order_.end());
    order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
  }

  bool Takes(std::uint64_t key) const {
    if (shard_.count <= 1) return true;
    const auto rank = std::lower_bound(order_.begin(), order_.end(), key) - order_.begin();
    return static_cast<std::uint64_t>(rank) % shard_.count == shard_.index;
  }

 private:
  Shard shard_;
  std::vector<std::uint64_t> order_;
};

// The key each listed name is dealt by. A folder's files are only known once it is walked,
// which only the share it goes to does, so a name inside another listed name (d/x.jpg when d
// is listed too, which makes d a folder) takes the key of the outermost listed name around
// it: the folder's files and the file listed alone meet in one share, where the run's one
// order decides between them. Any other name is keyed by its result, so two names with one
// result meet too. Only the list is read, never the file system.
std::vector<std::uint64_t> ListedKeys(const std::vector<std::string>& inputs, OutputFormat format) {
  std::set<fs::path> listed;
  for (const std::string& text : inputs) {
    if (!text.empty() && !ListedNameProblem(text)) listed.insert(FolderRoot(text));
  }
  std::vector<std::uint64_t> keys;
  keys.reserve(inputs.size());
  for (const std::string& text : inputs) {
    if (text.empty() || ListedNameProblem(text)) {
      keys.push_back(KeyHash(text));
      continue;
    }
    const fs::path name = FolderRoot(text);
    fs::path outermost = listed.count(".") != 0 ? fs::path(".") : name;
    fs::path prefix;
    for (const fs::path& part : name) {
      if (outermost != name) break;
      prefix /= part;
      if (prefix != name && listed.count(prefix) != 0) outermost = prefix;
    }
    keys.push_back(ResultKey(outermost, format));
  }
  return keys;
}

// The names of a list: every share reads them all, but looks up only its own, so a share
// never asks the file system about the other shares' files.
void PlanListed(const std::vector<std::string>& inputs, const std::string& listName,
                OutputFormat format, Shard shard, Walker& walker,
                std::vector<Candidate>& candidates, std::vector<PlanFailure>& failures) {
  std::vector<std::uint64_t> keys;
  if (shard.count > 1) keys = ListedKeys(inputs, format);
  const Dealer dealer(keys, shard);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (shard.count > 1 && !dealer.Takes(keys[i])) continue;
    const std::optional<fs::path> listed = CheckListedName(inputs[i], listName, i + 1, failures);
    if (listed) GatherInput(inputs[i], listed, walker, candidates, failures);
  }
}

// A file's name made absolute and lexically normal: two names of one file spell the same
// unless a link lies between them. Asks the file system nothing.
fs::path Spelling(const fs::path& cwd, const fs::path& p) {
  return (p.is_absolute() ? p : cwd / p).lexically_normal();
}

// The names on the command line: every share gathers them all, walking the folders, then
// keeps the files and refusals dealt to it. The others' files are guarded when their name
// lies inside OUTDIR, the only place where a result of this share could replace them.
void PlanGiven(const std::vector<std::string>& inputs, OutputFormat format, Shard shard,
               Walker& walker, std::vector<Candidate>& candidates, std::vector<Candidate>& guarded,
               std::vector<PlanFailure>& failures) {
  std::vector<Candidate> found;
  std::vector<bool> inOutdir;
  for (const std::string& text : inputs) {
    const std::size_t before = found.size();
    GatherInput(text, std::nullopt, walker, found, failures);
    const bool inside =
        shard.count > 1 && found.size() > before && Inside(Resolved(text), walker.outdirResolved);
    inOutdir.resize(found.size(), inside);
  }
  if (shard.count <= 1) {
    candidates = std::move(found);
    return;
  }
  std::vector<std::uint64_t> keys;
  for (const Candidate& c : found) keys.push_back(ResultKey(c.rel, format));
  for (const PlanFailure& f : failures) keys.push_back(KeyHash(f.subject));
  for (const PlanFailure& f : walker.failures) keys.push_back(KeyHash(f.subject));
  const Dealer dealer(keys, shard);
  // A file reached again under the same spelling (given, and found in a folder given) is
  // planned once by the whole run, under its first result: every share drops the later
  // ones, so the first stays whichever share it goes to. (One reached through a link, which
  // only a look-up would tell, stays once per name.)
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  std::set<fs::path> seen;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!seen.insert(Spelling(cwd, found[i].input)).second) continue;
    if (dealer.Takes(keys[i])) {
      candidates.push_back(std::move(found[i]));
    } else if (inOutdir[i]) {
      guarded.push_back(std::move(found[i]));
    }
  }
  const auto notOurs = [&](const PlanFailure& f) { return !dealer.Takes(KeyHash(f.subject)); };
  failures.erase(std::remove_if(failures.begin(), failures.end(), notOurs), failures.end());
  walker.failures.erase(std::remove_if(walker.failures.begin(), walker.failures.end(), notOurs),
                        walker.failures.end());
}

}  // namespace

bool HasJpegExtension(const fs::path& p) {
  const std::string ext = Lower(p.extension().string());
  return ext == ".jpg" || ext == ".jpeg";
}

bool HasHeifExtension(const fs::path& p) {
  const std::string ext = Lower(p.extension().string());
  return ext == ".heic" || ext == ".heif";
}

fs::path OutputName(const fs::path& rel, OutputFormat format) {
  const char* extension = format == OutputFormat::kJpeg ? ".jpg" : ".png";
  fs::path out = rel;
  if (HasHeifExtension(out) || (format == OutputFormat::kPng && HasJpegExtension(out))) {
    out.replace_extension(extension);
  } else if (format == OutputFormat::kPng) {
    out += extension;
  }
  return out;
}

Plan MakePlan(const std::vector<std::string>& inputs, const fs::path& outdir, OutputFormat format,
              const std::optional<std::string>& listName, Shard shard) {
  Plan plan;
  Walker walker;
  walker.outdirResolved = ResolvedFolder(outdir);
  std::vector<Candidate> candidates;
  std::vector<Candidate> guarded;
  if (listName) {
    PlanListed(inputs, *listName, format, shard, walker, candidates, plan.failures);
  } else {
    PlanGiven(inputs, format, shard, walker, candidates, guarded, plan.failures);
  }
  plan.failures.insert(plan.failures.end(), walker.failures.begin(), walker.failures.end());
  AssignResults(candidates, guarded, outdir, format, plan);
  return plan;
}

bool IsPlannedFile(const Plan& plan, const fs::path& path) {
  const fs::path key = EntryKey(path);
  const fs::path resolved = Resolved(path);
  for (const Job& job : plan.jobs) {
    if (EntryKey(job.output) == key || EntryKey(job.input) == key ||
        Resolved(job.input) == resolved)
      return true;
  }
  return false;
}

bool ReadNameList(const std::string& path, std::vector<std::string>& names, std::string& error) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::string name;
  bool pending = false;  // a name has begun and has not met its NUL yet
  for (int ch = std::getc(f); ch != EOF; ch = std::getc(f)) {
    if (ch == '\0') {
      names.push_back(std::move(name));
      name.clear();
      pending = false;
    } else {
      name += static_cast<char>(ch);
      pending = true;
    }
  }
  const bool bad = std::ferror(f) != 0;
  if (bad) error = std::strerror(errno);
  if (f != stdin) std::fclose(f);
  if (bad) return false;
  if (pending) names.push_back(std::move(name));
  return true;
}

}  // namespace venule::batch
