// bixarc: creates, lists, tests and extracts Bix archives, also those
// attached behind a self-extractor module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypt/key_derivation.h"
#include "crypt/secure_zero.h"
#include "extract/output_files.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "tools/bixarc/commands.h"
#include "tools/bixarc/terminal_front_end.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  bixarc create ARCHIVE PATH... [--level 0..5] [--method auto|lz|ppmd] [--solid]\n"
    "         [--password-file F] [--encrypt-headers] [--volume-size N[k|m|g]]\n"
    "         [--volume-naming new|old] [--comment-file F] [--sfx[=win32|win64|MODULE]] [--messages FILE]\n"
    "  bixarc list ARCHIVE\n"
    "  bixarc test ARCHIVE\n"
    "  bixarc extract ARCHIVE [-o DIR] [--overwrite|--skip-existing]\n"
    "  bixarc comment ARCHIVE\n"
    "\n"
    "Passwords come from --password-file, the environment variable BIXARC_PASSWORD,\n"
    "or a prompt on the terminal; never from the command line.\n"
    "Exit codes: 0 success, 1 warning, 2 fatal error, 3 checksum error, 5 write error,\n"
    "6 open error, 8 out of memory, 9 create error, 255 user break.\n";

int usageError(const std::string& text) {
  std::fprintf(stderr, "error: %s\n%s", text.c_str(), kUsage);
  return bix::ExitFatal;
}

bool parseSize(const std::string& text, uint64_t& size) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  uint64_t unit = 1;
  std::string suffix(end);
  if (suffix == "k" || suffix == "K") unit = 1024;
  else if (suffix == "m" || suffix == "M") unit = 1024 * 1024;
  else if (suffix == "g" || suffix == "G") unit = 1024ull * 1024 * 1024;
  else if (!suffix.empty()) return false;
  if (end == text.c_str() || value == 0) return false;
  size = value * unit;
  return true;
}

// The first line of the file, without its line end.
bool readPasswordFile(const std::string& path, std::string& password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, password);
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
  return true;
}

struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name, value
};

// Options that take a value (as "--name value" or "--name=value").
bool takesValue(const std::string& name) {
  return name == "--level" || name == "--method" || name == "--password-file" ||
         name == "--volume-size" || name == "--volume-naming" || name == "--comment-file" ||
         name == "--messages" || name == "-o";
}

bool splitArguments(int argc, char** argv, Arguments& out, std::string& problem) {
  bool onlyPositional = false;
  for (int i = 2; i < argc; i++) {
    std::string argument = argv[i];
    if (onlyPositional || argument.empty() || argument[0] != '-' || argument == "-") {
      out.positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyPositional = true;
      continue;
    }
    std::string name = argument, value;
    size_t equals = argument.find('=');
    bool hasValue = equals != std::string::npos;
    if (hasValue) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    if (name == "--password" || name == "-p") {
      problem = "passwords are not taken from the command line: use --password-file or BIXARC_PASSWORD";
      return false;
    }
    if (takesValue(name) && !hasValue) {
      if (i + 1 >= argc) {
        problem = "missing value for " + name;
        return false;
      }
      value = argv[++i];
      hasValue = true;
    }
    out.options.push_back({name, hasValue ? value : std::string()});
  }
  return true;
}

bool passwordFrom(const Arguments& arguments, std::string& password, std::string& problem) {
  for (const auto& option : arguments.options) {
    if (option.first == "--password-file") {
      if (!readPasswordFile(option.second, password)) {
        problem = "Cannot open " + option.second;
        return false;
      }
      return true;
    }
  }
  if (const char* env = std::getenv("BIXARC_PASSWORD")) password = env;
  return true;
}

int runCreate(const Arguments& arguments) {
  bixarc::CreateSettings settings;
  if (arguments.positional.size() < 2) return usageError("create needs an archive and at least one path");
  settings.archive = arguments.positional[0];
  settings.paths.assign(arguments.positional.begin() + 1, arguments.positional.end());
  std::string problem;
  if (!passwordFrom(arguments, settings.password, problem)) return usageError(problem);
  for (const auto& [name, value] : arguments.options) {
    if (name == "--level") {
      if (value.size() != 1 || value[0] < '0' || value[0] > '5') return usageError("--level takes 0..5");
      settings.level = value[0] - '0';
    } else if (name == "--method") {
      if (value != "auto" && value != "lz" && value != "ppmd") return usageError("--method takes auto, lz or ppmd");
      settings.method = value;
    } else if (name == "--solid") {
      settings.solid = true;
    } else if (name == "--encrypt-headers") {
      settings.encryptHeaders = true;
    } else if (name == "--volume-size") {
      if (!parseSize(value, settings.volumeSize)) return usageError("bad volume size " + value);
    } else if (name == "--volume-naming") {
      if (value != "new" && value != "old") return usageError("--volume-naming takes new or old");
      settings.newVolumeNaming = value == "new";
    } else if (name == "--comment-file") {
      settings.commentFile = value;
    } else if (name == "--sfx") {
      settings.sfx = true;
      settings.sfxModule = value;
    } else if (name == "--messages") {
      settings.messagesFile = value;
    } else if (name != "--password-file") {
      return usageError("unknown option " + name);
    }
  }
  if (settings.encryptHeaders && settings.password.empty()) {
    char typed[128];
    bool given = bixarc::promptPassword("Enter password: ", typed, true);
    if (given) settings.password = typed;
    bix::secureZero(typed, sizeof typed);
    if (!given) return usageError("--encrypt-headers needs a password");
  }
  if (!settings.messagesFile.empty() && !settings.sfx) return usageError("--messages needs --sfx");
  int code = bixarc::createArchive(settings);
  bix::secureZero(&settings.password[0], settings.password.size());
  return code;
}

int runReader(const std::string& command, const Arguments& arguments) {
  bixarc::ReadSettings settings;
  if (arguments.positional.size() != 1) return usageError(command + " needs exactly one archive");
  settings.archive = arguments.positional[0];
  std::string problem;
  if (!passwordFrom(arguments, settings.password, problem)) return usageError(problem);
  for (const auto& [name, value] : arguments.options) {
    if (command == "extract" && name == "-o") {
      settings.outputFolder = value;
    } else if (command == "extract" && name == "--overwrite") {
      settings.overwriteMode = bix::OverwriteAll;
    } else if (command == "extract" && name == "--skip-existing") {
      settings.overwriteMode = bix::OverwriteNever;
    } else if (name != "--password-file") {
      return usageError("unknown option " + name + " for " + command);
    }
  }
  int code;
  if (command == "list")
    code = bixarc::listArchive(settings);
  else if (command == "test")
    code = bixarc::testArchive(settings);
  else if (command == "extract")
    code = bixarc::extractArchive(settings);
  else
    code = bixarc::printComment(settings);
  if (!settings.password.empty()) bix::secureZero(&settings.password[0], settings.password.size());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? bix::ExitFatal : bix::ExitSuccess;
  }
  std::string command = argv[1];
  Arguments arguments;
  std::string problem;
  if (!splitArguments(argc, argv, arguments, problem)) return usageError(problem);
  for (const auto& option : arguments.options)
    if (option.first == "--help") {
      std::fputs(kUsage, stdout);
      return bix::ExitSuccess;
    }
  bix::buildLeadByteTable(bix::leadBytes());
  // Keys are derived from the password's UTF-16 form: the characters the user
  // typed must become the same units here as in the self-extractor.
#ifdef _WIN32
  bix::setPasswordToWide(bix::narrowToWide);
#else
  bix::setPasswordToWide([](const char* text, char16_t* wide, size_t count) {
    bix::utf8ToWide(text, wide, count);
    return true;
  });
#endif
  bixarc::TerminalOptions terminal;
  bixarc::installTerminalFrontEnd(terminal);
  bix::resetErrors();
  if (command == "create") return runCreate(arguments);
  if (command == "list" || command == "test" || command == "extract" || command == "comment")
    return runReader(command, arguments);
  return usageError("unknown command " + command);
}
