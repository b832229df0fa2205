// Texts and messages: the string table by id, translation through the
// localised message block stored in the module's file, number formatting and
// the log routines that reach the front end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

namespace bix {

// Ids of the string table: TextClose = 125 and so on.
enum TextId : int {
#define BIX_TEXT(id, name, text) name = id,
#include "resources/strings.inc"
#undef BIX_TEXT
  // Loaded but kept out of the table: a seek failure writes no line (a
  // missing text is the empty text), unless a table supplies one later.
  TextSeekError = 516,
};

// Size of one loadText buffer (bytes, terminator included).
constexpr size_t TextSize = 256;

// The string-table text of id, translated through the message block. Eight
// rotating buffers: the text stays valid until eight more have been loaded.
// An id the table lacks gives the empty text.
const char* loadText(int id);
// The untranslated string-table text of id, or null when the table lacks it.
const char* stringTableText(int id);

// Writes the translation of (kind, key, defaultText) into out (outSize bytes,
// cut to fit), or defaultText itself when the block has no record for it.
// key may be null. out may be defaultText itself.
void localize(char kind, const char* key, const char* defaultText, char* out, size_t outSize);

// The record key: CRC-32 of kind, key and default text, as 8 lowercase hex digits.
void messageKey(char kind, const char* key, const char* defaultText, char out[9]);

// The localised message block, process-wide.
struct ModuleMessages {
  char* text = nullptr;  // unescaped block, zero-terminated; null: no block
  int32_t size = 0;      // length of text in bytes
  bool rightToLeft = false;
};
ModuleMessages& moduleMessages();

// Finds and loads the block from fileName (a name without a backslash is
// taken from the executable's folder), or from the full path wideFileName
// when one is given, then decides rightToLeft. Returns whether a block was
// loaded.
bool loadModuleMessages(const char* fileName, const wchar16* wideFileName = nullptr);

// The scan behind loadModuleMessages over any seekable byte source, so that
// the file is read through DiskFile in the program and from memory in tests.
struct MessageSource {
  void* context;
  // Reads up to size bytes at the current position; returns the count (<= 0
  // at the end or on failure).
  int (*read)(void* context, void* buffer, int size);
  bool (*seek)(void* context, int64_t position);
};
bool loadModuleMessagesFrom(const MessageSource& source);
// Frees the block (rightToLeft is cleared).
void unloadModuleMessages();

// Writes value with digit grouping into out (20 bytes): the user's thousands
// separator on Windows, ',' (or setThousandsSeparator) elsewhere.
char* formatNumber(uint32_t value, char* out);
void setThousandsSeparator(char separator);

// Log lines through frontEnd().logLine. Formats use the formatText subset.
void logInfo(const char* format, ...);
void logPlain(const char* text);  // the text as it is, no formatting
// Null format: only counts an error. Empty format: nothing. Otherwise writes
// an error line and counts it. Written even after a stop.
void logError(const char* format, ...);
// The error messages of the archive, extraction and file code: nothing after
// the user stopped the work or for an empty format (a missing text id);
// otherwise a counted error line. Keeps the system's last error code.
void reportError(const char* format, ...);
int errorCount();
void setErrorCount(int count);

}  // namespace bix
