// An extraction run in a child process (fork), so that a run which ends the
// process (fatal errors, Cancel, a crash, a hang) cannot take the test with
// it. The child installs a front end that answers as the setup says and
// records what it was told; the parent gets the exit code or signal and the
// recorded lines. Native (POSIX) only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "platform/errors.h"
#include "platform/frontend.h"
#include "platform/messages.h"

namespace childrun {

struct Setup {
  std::string dest;      // the current folder of the run
  std::string archive;   // the first volume
  std::string password;  // offered when asked; empty: none
  int retryAnswers = 0;  // Retry answers to the write-error question before Cancel
  // Called with the missing volume's path; returns the answer (1 retry, 0 give up).
  std::function<int(char*)> askNextVolume;
  // Called per entry; false stops the run between entries.
  std::function<bool(const char*)> onFileStart;
  // Runs in the child just before the extraction (fault injection).
  std::function<void()> beforeRun;
  int alarmSeconds = 30;
};

struct Result {
  bool exited = false;  // false: ended by a signal
  int signal = 0;
  int code = -1;
  std::vector<std::string> errorLines;  // the red lines
  std::vector<std::string> lines;       // every line, errors included
  // "retry:<message>", "volume:<path>", "password-declined" (asked, none given)
  std::vector<std::string> events;

  bool logged(const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : events) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }
};

namespace detail {

struct ChildState {
  const Setup* setup = nullptr;
  std::string recordPath;
  std::vector<std::string> records;  // "E:line", "L:line", "V:event"
  int retriesLeft = 0;
};

inline ChildState& state() {
  static ChildState s;
  return s;
}

[[noreturn]] inline void finish(int code) {
  std::ofstream out(state().recordPath, std::ios::trunc);
  for (const std::string& r : state().records) out << r << '\n';
  out.close();
  _exit(code);
}

}  // namespace detail

inline Result run(const Setup& setup) {
  const std::string recordPath = setup.dest + ".records";
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(unsigned(setup.alarmSeconds));
    detail::ChildState& s = detail::state();
    s.setup = &setup;
    s.recordPath = recordPath;
    s.retriesLeft = setup.retryAnswers;
    std::filesystem::current_path(setup.dest);
    bix::FrontEnd fe;
    fe.logLine = [](const char* text, bool isError) {
      detail::state().records.push_back(std::string(isError ? "E:" : "L:") + text);
    };
    fe.askPassword = [](const char*, char* password) {
      const std::string& p = detail::state().setup->password;
      if (p.empty()) {
        detail::state().records.push_back("V:password-declined");
        return false;
      }
      std::strncpy(password, p.c_str(), 127);
      password[127] = 0;
      return true;
    };
    fe.askReplace = [](char*, uint32_t, uint32_t) { return bix::ReplaceAnswer::Yes; };
    fe.askRetryWrite = [](const char* message) {
      detail::ChildState& st = detail::state();
      st.records.push_back(std::string("V:retry:") + message);
      return st.retriesLeft-- > 0;
    };
    fe.askNextVolume = [](char* path) {
      detail::ChildState& st = detail::state();
      st.records.push_back(std::string("V:volume:") + path);
      return st.setup->askNextVolume ? st.setup->askNextVolume(path) : 0;
    };
    fe.onFileStart = [](const char* name, bool) {
      const Setup& su = *detail::state().setup;
      if (su.onFileStart && !su.onFileStart(name)) return false;
      return bix::stopState() == bix::StopState::None;
    };
    fe.exitProcess = detail::finish;
    bix::setFrontEnd(fe);
    bix::setStopState(bix::StopState::None);
    bix::setErrorCount(0);
    if (setup.beforeRun) setup.beforeRun();
    bix::ExtractOptions options;
    options.command = 'X';
    options.overwriteMode = bix::OverwriteAll;
    std::strncpy(options.password, setup.password.c_str(), sizeof options.password - 1);
    options.fileMasks.add("*");
    options.archiveNames.add(setup.archive.c_str());
    bix::runExtraction(options);
    detail::finish(bix::exitCode());
  }
  Result result;
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  std::ifstream in(recordPath);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 2) continue;
    std::string text = line.substr(2);
    if (line[0] == 'E') result.errorLines.push_back(text);
    if (line[0] == 'E' || line[0] == 'L') result.lines.push_back(text);
    if (line[0] == 'V') result.events.push_back(text);
  }
  in.close();
  std::remove(recordPath.c_str());
  return result;
}

}  // namespace childrun
