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
#include "platform/terminal.h"
#include "tools/bixarc/commands.h"
#include "tools/bixarc/outcome.h"
#include "tools/bixarc/sfx_manifest.h"
#include "tools/bixarc/terminal_front_end.h"
#ifdef _WIN32
#include "platform/win32/system_library.h"
#endif

namespace {

// Pairs a command name with its usage lines; the table below holds one entry per command and
// serves both the help output and the check for known commands.
struct CommandUsage {
  const char* name;
  const char* usage;
};

// The order here is the order of the full help. isCommand accepts exactly these five names, so a
// new command needs an entry here and also a branch in runReader or main.
const CommandUsage kCommands[] = {
    {"create",
     "  bixarc create ARCHIVE PATH... [--exclude PATTERN]... [--level 0..5]\n"
     "         [--method auto|lz|ppmd] [--solid] [--password-file F | --encrypt]\n"
     "         [--encrypt-headers] [--volume-size N[k|m|g]] [--volume-naming new|old]\n"
     "         [--comment-file F] [--sfx[=win32|win64|MODULE]] [--messages FILE]\n"
     "         [--elevation asInvoker|highestAvailable|requireAdministrator]\n"
     "         [--threads N] [-q|-v]\n"},
    {"list", "  bixarc list ARCHIVE [PATTERN...] [--password-file F] [-q|-v]\n"},
    {"test", "  bixarc test ARCHIVE [PATTERN...] [--password-file F] [-q|-v]\n"},
    {"extract",
     "  bixarc extract ARCHIVE [PATTERN...] [-o DIR] [--overwrite|--skip-existing]\n"
     "         [--password-file F] [-q|-v]\n"},
    {"comment", "  bixarc comment ARCHIVE [--password-file F] [-q]\n"},
};

const char kNotes[] =
    "\n"
    "PATTERN: '*' and '?' within a name part; a pattern without '/' also matches\n"
    "base names; a folder selects everything below it.\n"
    "Any volume of a set, or the set's name, reads the set from its first volume.\n"
    "ARCHIVE '-': read from standard input, or for create written to standard\n"
    "output, when that is not a terminal.\n"
    "Passwords come from --password-file, the environment variable BIXARC_PASSWORD,\n"
    "or a prompt on the terminal; never from the command line. create encrypts\n"
    "only with --password-file or --encrypt (BIXARC_PASSWORD, else a prompt).\n"
    "Without a terminal nothing is asked: existing files are kept and reported.\n"
    "-q: errors only. -v: create names each entry it adds; create, test and\n"
    "extract end with a summary line (which a terminal always gets).\n"
    "--threads N: create packs on at most N threads (default: one per processor);\n"
    "the archive is the same whatever the number.\n";

// An empty command prints every usage block, then the general lines, the notes and the exit code
// table. A named command prints only its own block. A name that is not in the table would print
// just "usage:", which is why usageError passes an empty name in that case.
void printUsage(std::FILE* out, const std::string& command) {
  std::fputs("usage:\n", out);
  for (const CommandUsage& entry : kCommands)
    if (command.empty() || command == entry.name) std::fputs(entry.usage, out);
  if (!command.empty()) return;
  std::fputs("  bixarc [COMMAND] --help|-h\n  bixarc --version\n", out);
  std::fputs(kNotes, out);
  std::fputs("\n", out);
  std::fputs(bixarc::kExitCodeTable, out);
}

bool isCommand(const std::string& name) {
  for (const CommandUsage& entry : kCommands)
    if (name == entry.name) return true;
  return false;
}

// A mistake in the command line: the message, then how to call the command.
int usageError(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  // An unknown or empty command name falls back to the full help, because no table entry would
  // match it.
  printUsage(stderr, isCommand(command) ? command : std::string());
  return bix::ExitFatal;
}

// Any other refusal before work starts: the message alone.
int fatalError(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return bix::ExitFatal;
}

// Parses a decimal count with an optional single k, m or g suffix (either case) as binary
// multiples, so "700m" gives 700 * 1048576 = 734003200. Empty text, zero, a bare suffix and longer
// suffixes such as "kb" are all refused.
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
  // The suffix is checked first, so "abc" fails there. This line catches "k", where strtoull read
  // no digits and end still points at the start.
  if (end == text.c_str() || value == 0) return false;
  size = value * unit;
  return true;
}

// The first line of the file, without its line end.
bool readPasswordFile(const std::string& path, std::string& password) {
  // Binary mode keeps a CRLF file's '\r' in the line, so the loop below can strip it. getline
  // itself already drops the '\n'.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Only the first line counts. A file without a line end gives its whole content, and an empty
  // file gives an empty password, which passwordFromFile refuses.
  std::getline(in, password);
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
  return true;
}

// Options keep their order and repeats. In the command loops a later --level or --method overrides
// an earlier one, while every --exclude accumulates.
struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name, value
};

// Options that take a value (as "--name value" or "--name=value").
bool takesValue(const std::string& name) {
  return name == "--level" || name == "--method" || name == "--password-file" ||
         name == "--volume-size" || name == "--volume-naming" || name == "--comment-file" ||
         name == "--messages" || name == "-o" || name == "--exclude" || name == "--elevation" ||
         name == "--threads";
}

// Starts at argv[2] because main has already taken argv[1] as the command. A lone "-" and anything
// not starting with '-' are positional, and after "--" every argument is. A flag that takes no
// value keeps an empty value unless it is written with '=', as in "--sfx=win64".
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
    // Splitting at the first '=' lets a value contain '=' itself, e.g. "--exclude=a=b" gives the
    // pattern "a=b".
    size_t equals = argument.find('=');
    bool hasValue = equals != std::string::npos;
    if (hasValue) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    // The '=' form is refused as well, since the name is compared after splitting.
    if (name == "--password" || name == "-p") {
      problem = "passwords are not taken from the command line: use --password-file or BIXARC_PASSWORD";
      return false;
    }
    if (takesValue(name) && !hasValue) {
      if (i + 1 >= argc) {
        problem = "missing value for " + name;
        return false;
      }
      // The next argument is taken as is, even if it starts with '-', so "--exclude -tmp" excludes
      // "-tmp".
      value = argv[++i];
      hasValue = true;
    }
    // Unknown names pass here; each run function rejects the ones its command does not know.
    out.options.push_back({name, hasValue ? value : std::string()});
  }
  return true;
}

// The password of --password-file; an empty one is refused rather than
// taken as "no password".
bool passwordFromFile(const Arguments& arguments, std::string& password, std::string& problem) {
  // Every --password-file is read in turn, so the last one supplies the password. Any unreadable
  // or empty file fails the whole command, even if another file would have worked.
  for (const auto& option : arguments.options) {
    if (option.first != "--password-file") continue;
    if (!readPasswordFile(option.second, password)) {
      problem = "Cannot open the password file " + option.second;
      return false;
    }
    if (password.empty()) {
      problem = "the password file " + option.second + " holds no password";
      return false;
    }
  }
  return true;
}

bool hasOption(const Arguments& arguments, const char* name) {
  for (const auto& option : arguments.options)
    if (option.first == name) return true;
  return false;
}

// The first positional is the archive and the rest are inputs. --password-file is skipped in the
// loop and read after the cross-option checks, so an option error is reported before any file is
// opened.
int runCreate(const Arguments& arguments) {
  bixarc::CreateSettings settings;
  if (arguments.positional.size() < 2) return usageError("create", "create needs an archive and at least one path");
  settings.archive = arguments.positional[0];
  settings.paths.assign(arguments.positional.begin() + 1, arguments.positional.end());
  bool encrypt = false;
  for (const auto& [name, value] : arguments.options) {
    if (name == "--level") {
      // Exactly one digit, so "05" and "10" are refused.
      if (value.size() != 1 || value[0] < '0' || value[0] > '5') return usageError("create", "--level takes 0..5");
      settings.level = value[0] - '0';
    } else if (name == "--method") {
      if (value != "auto" && value != "lz" && value != "ppmd")
        return usageError("create", "--method takes auto, lz or ppmd");
      settings.method = value;
    } else if (name == "--solid") {
      settings.solid = true;
    } else if (name == "--encrypt-headers") {
      settings.encryptHeaders = true;
    } else if (name == "--encrypt") {
      encrypt = true;
    } else if (name == "--volume-size") {
      if (!parseSize(value, settings.volumeSize)) return usageError("create", "bad volume size " + value);
    } else if (name == "--volume-naming") {
      if (value != "new" && value != "old") return usageError("create", "--volume-naming takes new or old");
      settings.newVolumeNaming = value == "new";
    } else if (name == "--comment-file") {
      settings.commentFile = value;
    } else if (name == "--sfx") {
      // A bare --sfx leaves the module name empty; "--sfx=win32" stores "win32".
      settings.sfx = true;
      settings.sfxModule = value;
    } else if (name == "--messages") {
      settings.messagesFile = value;
    } else if (name == "--elevation") {
      if (!bixarc::isExecutionLevel(value))
        return usageError("create", "--elevation takes asInvoker, highestAvailable or requireAdministrator");
      settings.elevation = value;
    } else if (name == "--exclude") {
      settings.excludes.push_back(value);
    } else if (name == "--threads") {
      char* end = nullptr;
      long threads = std::strtol(value.c_str(), &end, 10);
      // "4x" fails on *end and "" fails on the empty test, so only a whole number from 1 to 256
      // passes.
      if (value.empty() || *end != '\0' || threads < 1 || threads > 256)
        return usageError("create", "--threads takes a number from 1 to 256");
      settings.threads = int(threads);
    } else if (name == "-q") {
      settings.quiet = true;
    } else if (name == "-v") {
      settings.verbose = true;
    } else if (name != "--password-file") {
      return usageError("create", "unknown option " + name);
    }
  }
  // These checks come after the loop, so "--messages F --sfx" and "--sfx --messages F" are treated
  // the same.
  if (!settings.messagesFile.empty() && !settings.sfx) return usageError("create", "--messages needs --sfx");
  if (!settings.elevation.empty() && !settings.sfx) return usageError("create", "--elevation needs --sfx");
  if (settings.archive == "-" && (settings.sfx || settings.volumeSize != 0))
    return usageError("create", "standard output ('-') holds neither a volume set nor a self-extractor");
  std::string problem;
  if (!passwordFromFile(arguments, settings.password, problem)) return fatalError(problem);
  // An exported BIXARC_PASSWORD alone never encrypts a new archive.
  if (settings.password.empty() && (encrypt || settings.encryptHeaders)) {
    if (const char* env = std::getenv("BIXARC_PASSWORD")) settings.password = env;
  }
  if (settings.password.empty() && (encrypt || settings.encryptHeaders)) {
    // The typed buffer is wiped whether or not a password was given, and before any early return.
    char typed[128];
    bool given = bixarc::promptPassword("Enter password: ", typed, true);
    if (given) settings.password = typed;
    bix::secureZero(typed, sizeof typed);
    if (!given) return fatalError("no password available for encryption: use --password-file, set BIXARC_PASSWORD, "
                                  "or run on a terminal");
  }
  int code = bixarc::createArchive(settings);
  // Overwrites the password's characters in place once the command is done; indexing [0] is valid
  // only because the string is not empty.
  if (!settings.password.empty()) bix::secureZero(&settings.password[0], settings.password.size());
  return code;
}

// Serves list, test, extract and comment. -o, --overwrite and --skip-existing are accepted only
// for extract, and -v for every command but comment. With both overwrite flags, the last one wins.
int runReader(const std::string& command, const Arguments& arguments) {
  bixarc::ReadSettings settings;
  if (arguments.positional.empty()) return usageError(command, command + " needs an archive");
  settings.archive = arguments.positional[0];
  settings.patterns.assign(arguments.positional.begin() + 1, arguments.positional.end());
  // Extra positionals are selection patterns for the other readers, but comment has nothing to
  // select.
  if (command == "comment" && !settings.patterns.empty())
    return usageError(command, "comment takes only an archive");
  for (const auto& [name, value] : arguments.options) {
    if (command == "extract" && name == "-o") {
      settings.outputFolder = value;
    } else if (command == "extract" && name == "--overwrite") {
      settings.overwriteMode = bix::OverwriteAll;
    } else if (command == "extract" && name == "--skip-existing") {
      settings.overwriteMode = bix::OverwriteNever;
    } else if (command != "comment" && name == "-v") {
      settings.verbose = true;
    } else if (name == "-q") {
      settings.quiet = true;
    } else if (name != "--password-file") {
      return usageError(command, "unknown option " + name + " for " + command);
    }
  }
  std::string problem;
  if (!passwordFromFile(arguments, settings.password, problem)) return fatalError(problem);
  // Unlike create, the environment variable is used whenever no file gave a password, since
  // reading needs no decision to encrypt.
  if (settings.password.empty())
    if (const char* env = std::getenv("BIXARC_PASSWORD")) settings.password = env;
  int code;
  // Any command that reaches the final else is comment: main passes only known commands and sends
  // create elsewhere.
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

// --version and --help are handled before the command is validated. Arguments are split before the
// per-command help check, and password conversion and the terminal front end are installed before
// any command runs.
int main(int argc, char** argv) {
#ifdef _WIN32
  // The libraries that the system libraries load later by name come from the
  // system folder only, never from the current folder or the PATH.
  bix::restrictLibrarySearchToSystemFolder();
#endif
  // --version and --help are recognised only as the first argument; after a command, --help
  // selects that command's usage.
  std::string command = argc < 2 ? std::string() : argv[1];
  if (command == "--version") {
    std::printf("bixarc %s\n", BIXARC_VERSION);
    return bix::ExitSuccess;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    printUsage(stdout, std::string());
    return bix::ExitSuccess;
  }
  if (command.empty()) return usageError(command, "no command given");
  if (!isCommand(command)) return usageError(command, "unknown command " + command);
  Arguments arguments;
  std::string problem;
  if (!splitArguments(argc, argv, arguments, problem)) return usageError(command, problem);
  // A help flag anywhere after the command overrides unknown options and bad values, but not a
  // problem already found while splitting, such as a missing value.
  if (hasOption(arguments, "--help") || hasOption(arguments, "-h")) {
    printUsage(stdout, command);
    return bix::ExitSuccess;
  }
  bix::buildLeadByteTable(bix::leadBytes());
  // Keys are derived from the password's UTF-16 form: the characters the user
  // typed must become the same units here as in the self-extractor.
#ifdef _WIN32
  bix::setPasswordToWide(bix::narrowToWide);
#else
  // Off Windows the password's bytes are read as UTF-8, and the conversion always reports success.
  bix::setPasswordToWide([](const char* text, char16_t* wide, size_t count) {
    bix::utf8ToWide(text, wide, count);
    return true;
  });
#endif
  bixarc::TerminalOptions terminal;
  // -q and -v are read here for the front end, and again by the run functions into their settings.
  terminal.quiet = hasOption(arguments, "-q");
  terminal.verbose = hasOption(arguments, "-v");
  // Both together are refused even for comment, where -v alone would be rejected later as an
  // unknown option.
  if (terminal.quiet && terminal.verbose) return usageError(command, "-q and -v exclude each other");
  // Only the test command sets the front end's testing flag; list and extract run with it false.
  terminal.testing = command == "test";
  bixarc::installTerminalFrontEnd(terminal);
  bix::resetErrors();
  // Everything except create, including comment, goes through runReader.
  if (command == "create") return runCreate(arguments);
  return runReader(command, arguments);
}
