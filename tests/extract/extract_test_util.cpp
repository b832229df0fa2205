/*
 * Builds the shared fixtures of the extraction tests. One process-wide Recorder collects every log
 * line with its error flag and every replace question, and hands back the scripted password and
 * replace answer. installRecorder empties it, routes the core's front-end callbacks to it and
 * clears the stop state and error count. Workspace makes a randomly named temporary root with dest
 * inside, moves the current folder there and installs a fresh recorder; its destructor moves back
 * and deletes the tree.
 */
#include "tests/extract/extract_test_util.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/messages.h"

namespace extracttest {

// The Recorder is built on first use and lives for the whole process. installRecorder assigns a
// new value to it rather than making a new object, so references taken earlier stay valid.
Recorder& recorder() {
  static Recorder instance;
  return instance;
}

namespace {

void logLine(const char* text, bool isError) {
  recorder().lines.push_back(text);
  recorder().errors.push_back(isError);
}

// An empty scripted password gives false, meaning the front end has no answer. Otherwise the
// password is copied, cut to 128.
bool askPassword(const char*, char* password) {
  const std::string& given = recorder().password;
  if (given.empty()) return false;
  bix::copyTextLimited(password, given.c_str(), 128);
  return true;
}

// On 'R' the path buffer is overwritten with renameTo, cut to 1024. The answer character is cast
// straight to ReplaceAnswer.
bix::ReplaceAnswer askReplace(char* path, uint32_t, uint32_t) {
  Recorder& r = recorder();
  r.replaceAsked.push_back(path);
  if (r.replaceAnswer == 'R') bix::copyTextLimited(path, r.renameTo.c_str(), 1024);
  return static_cast<bix::ReplaceAnswer>(r.replaceAnswer);
}

}  // namespace

void installRecorder() {
  // This reset comes first, so answers scripted by an earlier test are gone.
  recorder() = Recorder();
  bix::FrontEnd fe;
  fe.logLine = logLine;
  fe.askPassword = askPassword;
  fe.askReplace = askReplace;
  bix::setFrontEnd(fe);
  bix::setStopState(bix::StopState::None);
  bix::setErrorCount(0);
}

Workspace::Workspace() {
  // The engine is seeded once, so each later Workspace draws the next number for its folder name.
  static std::mt19937 random(std::random_device{}());
  previous_ = fs::current_path();
  root = fs::temp_directory_path() / ("bix-extract-" + std::to_string(random()));
  dest = root / "dest";
  fs::create_directories(dest);
  fs::current_path(dest);
  installRecorder();
}

Workspace::~Workspace() {
  // The current folder is restored before removal, so the process never sits inside the deleted
  // tree.
  fs::current_path(previous_);
  std::error_code error;
  // Read-only files and folders must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root, error);
}

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// This form of the iterator throws if folder does not exist.
std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> found;
  for (auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) found.push_back(item.path().lexically_relative(folder).generic_string());
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace extracttest
