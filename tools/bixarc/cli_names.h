// Names between the command line (UTF-8 on POSIX, the ANSI code page on
// Windows), the core (a narrow ANSI name and a wide UTF-16 name) and the
// terminal (UTF-8).
#pragma once

#include <string>

#include "platform/paths.h"
#include "platform/strings.h"

namespace bixarc {

// A command-line path as the core's name pair. False when it does not fit.
bool toCoreName(const std::string& argument, char* narrow, bix::wchar16* wide);

// Core texts for the terminal.
std::string wideToUtf8(const bix::wchar16* wide);
std::string ansiToUtf8(const char* ansi);
std::string oemToUtf8(const char* oem);

}  // namespace bixarc
