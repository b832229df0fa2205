// Texts by id, the localised message block, number formatting and the log
// routines.
#include "platform/messages.h"

#include <cstdarg>

#include "crypt/crc32.h"
#include "platform/diskfile.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/text_backend.h"

namespace bix {

namespace {

#ifndef BIX_TEXTS_FROM_RESOURCES
// The compiled copy of the string table. The self-extractor module reads its
// texts from its own string-table resource alone (BIX_TEXTS_FROM_RESOURCES),
// which holds every id, and carries no second copy.
struct TableText {
  int id;
  const char* text;
};

const TableText kStringTable[] = {
#define BIX_TEXT(id, name, text) {id, text},
#include "resources/strings.inc"
#undef BIX_TEXT
};
#endif

constexpr int32_t BlockLimit = 65536;        // bytes read after the marker
constexpr int32_t BlockSlack = 1024;         // allocated beyond the limit
constexpr int32_t ScanChunk = 8192;          // marker scan: bytes per chunk
constexpr int32_t ScanOverlap = 16;          // bytes shared by consecutive chunks
constexpr int ScanChunks = 64;               // chunks before giving up
constexpr char RecordSeparator = 0x0C;       // raw CR and LF after loading
constexpr size_t OpenRecordLimit = 255;      // last record without separator

ModuleMessages gMessages;
int gErrorCount = 0;
char gThousandsSeparator = 0;

// The scan runs over the program's own image first, so neither the block
// marker nor the archive signature may appear whole in it: each is compared
// in two pieces that the image holds apart.
bool isMarkerAt(const char* p) {
  static const char kMarkerTail[] = "*messages**";  // behind two asterisks
  return p[0] == '*' && p[1] == '*' && compareBytes(p + 2, kMarkerTail, 11) == 0;
}

bool isSignatureAt(const char* p) {
  static const uint8_t kSignatureTail[4] = {'x', '!', 0x1A, 0x07};  // behind "Bi"
  return p[0] == 'B' && p[1] == 'i' && compareBytes(p + 2, kSignatureTail, 4) == 0;
}

// The record for key, or null. length receives the length of its text.
const char* findRecord(const char* key, size_t& length) {
  const char* block = gMessages.text;
  if (block == nullptr) return nullptr;
  const char* end = block + gMessages.size;
  const char* p = block;
  while (p < end) {
    while (p < end && *p == RecordSeparator) ++p;
    const char* recordEnd = p;
    while (recordEnd < end && *recordEnd != RecordSeparator) ++recordEnd;
    if (recordEnd - p >= 10 && compareBytes(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') {
      const char* text = p + 10;
      // The text ends before the record's last quote, so it may hold quotes
      // itself; without a closing quote it runs to the record's end.
      const char* close = recordEnd;
      for (const char* q = recordEnd; q > text;)
        if (*--q == '"') {
          close = q;
          break;
        }
      length = size_t(close - text);
      if (recordEnd == end && length > OpenRecordLimit) length = OpenRecordLimit;
      return text;
    }
    p = recordEnd;
  }
  return nullptr;
}

void decideReadingDirection() {
  if (moduleHasRtlResource()) {
    gMessages.rightToLeft = true;
    return;
  }
  char direction[8];
  localize('$', "LTR", "LTR", direction, sizeof(direction));
  gMessages.rightToLeft = equalText(direction, "RTL") == 0;
}

void unescapeBlock() {
  char* text = gMessages.text;
  int32_t read = 0, write = 0;
  while (read < gMessages.size && text[read] != 0) {
    char c = text[read];
    if (c == '\\' && read + 1 < gMessages.size) {
      char meaning = 0;
      switch (text[read + 1]) {
        case 'n': meaning = '\n'; break;
        case 'r': meaning = '\r'; break;
        case 't': meaning = '\t'; break;
        case '"': meaning = '"'; break;
        case '\\': meaning = '\\'; break;
      }
      if (meaning != 0) {
        text[write++] = meaning;
        read += 2;
        continue;
      }
    }
    if (c == '\r' || c == '\n') c = RecordSeparator;
    text[write++] = c;
    ++read;
  }
  text[write] = 0;
  gMessages.size = write;
}

void writeLine(const char* text, bool isError) {
  if (frontEnd().logLine != nullptr) frontEnd().logLine(text, isError);
}

void writeErrorLine(const char* text) {
  writeLine(text, true);
  ++gErrorCount;
}

}  // namespace

const char* stringTableText(int id) {
#ifndef BIX_TEXTS_FROM_RESOURCES
  for (const TableText& entry : kStringTable)
    if (entry.id == id) return entry.text;
#endif
  return nullptr;
}

// Windows reads the running module's string table; a module without one (the
// unit-test executables) and the POSIX build use the compiled copy of the
// same table.
const char* loadText(int id) {
  static char buffers[8][TextSize];
  static int ring = 0;
  ring = (ring + 1) % 8;
  char* buffer = buffers[ring];
  fillBytes(buffer, 0, TextSize);
  if (!loadSystemString(id, buffer, TextSize)) {
    const char* text = stringTableText(id);
    if (text != nullptr) copyTextLimited(buffer, text, TextSize);
  }
  localize('s', nullptr, buffer, buffer, TextSize);
  return buffer;
}

void messageKey(char kind, const char* key, const char* defaultText, char out[9]) {
  // CRC-32 over kind, key and default text as one concatenated text.
  uint32_t reg = crc32Update(0xFFFFFFFFu, &kind, 1);
  if (key != nullptr) reg = crc32Update(reg, key, textLength(key));
  reg = crc32Update(reg, defaultText, textLength(defaultText));
  uint32_t crc = ~reg;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) out[i] = kHex[(crc >> (28 - 4 * i)) & 0xF];
  out[8] = 0;
}

void localize(char kind, const char* key, const char* defaultText, char* out, size_t outSize) {
  if (outSize == 0) return;
  size_t length = 0;
  const char* record = nullptr;
  if (gMessages.text != nullptr) {
    char keyText[9];
    messageKey(kind, key, defaultText, keyText);
    record = findRecord(keyText, length);
  }
  if (record != nullptr) {
    if (length > outSize - 1) length = outSize - 1;
    moveBytes(out, record, length);
    out[length] = 0;
  } else if (defaultText != out) {
    copyTextLimited(out, defaultText, outSize);
  }
}

ModuleMessages& moduleMessages() { return gMessages; }

void unloadModuleMessages() {
  release(gMessages.text);
  gMessages = ModuleMessages();
}

bool loadModuleMessagesFrom(const MessageSource& source) {
  unloadModuleMessages();
  char chunk[ScanChunk];
  int64_t chunkStart = 0;
  int64_t blockStart = -1;
  bool archiveFirst = false;  // the archive starts before any block: none
  for (int n = 0; n < ScanChunks && blockStart < 0 && !archiveFirst; ++n) {
    int got = source.read(source.context, chunk, ScanChunk);
    if (got < ScanOverlap) break;
    for (int i = 0; i <= got - ScanOverlap; ++i) {
      if (isMarkerAt(chunk + i)) {
        blockStart = chunkStart + i;
        break;
      }
      if (isSignatureAt(chunk + i)) {
        archiveFirst = true;
        break;
      }
    }
    // Consecutive chunks overlap by 16 bytes, so a marker or a signature
    // across a chunk boundary is seen whole in the next chunk.
    chunkStart += got - ScanOverlap;
    if (blockStart < 0 && !archiveFirst && !source.seek(source.context, chunkStart)) break;
  }
  if (blockStart >= 0 && source.seek(source.context, blockStart)) {
    char* text = static_cast<char*>(allocate(BlockLimit + BlockSlack));
    if (text != nullptr) {
      text[BlockLimit] = 0;
      int32_t size = 0;
      while (size < BlockLimit) {
        int got = source.read(source.context, text + size, BlockLimit - size);
        if (got <= 0) break;
        size += got;
      }
      text[size] = 0;
      gMessages.text = text;
      gMessages.size = size;
      unescapeBlock();
    }
  }
  decideReadingDirection();
  return gMessages.text != nullptr;
}

bool loadModuleMessages(const char* fileName, const wchar16* wideFileName) {
  char name[1024];
  resolveModuleRelativeName(fileName, name);
  DiskFile file;
  // A wide name is the module's full path already.
  const bool wide = wideFileName != nullptr && wideFileName[0] != 0;
  if (!(wide ? file.open(fileName, wideFileName) : file.open(name))) {
    unloadModuleMessages();
    decideReadingDirection();
    return false;
  }
  file.reportErrors = false;  // an unreadable file means "no block"
  MessageSource source;
  source.context = &file;
  source.read = [](void* context, void* buffer, int size) -> int {
    return static_cast<DiskFile*>(context)->read(buffer, uint32_t(size));
  };
  source.seek = [](void* context, int64_t position) -> bool {
    return static_cast<DiskFile*>(context)->seek(position, FileBegin);
  };
  bool loaded = loadModuleMessagesFrom(source);
  file.close();
  return loaded;
}

char* formatNumber(uint32_t value, char* out) {
  formatGroupedNumber(value, out, gThousandsSeparator);
  return out;
}

void setThousandsSeparator(char separator) { gThousandsSeparator = separator; }

void logInfo(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  formatTextV(buffer, sizeof(buffer), format, args);
  va_end(args);
  writeLine(buffer, false);
}

// The plain-text form writes the text unformatted: a '%' in an archive or
// volume name must not be read as a format directive.
void logPlain(const char* text) { writeLine(text, false); }

void logError(const char* format, ...) {
  if (format == nullptr) {
    ++gErrorCount;
    return;
  }
  if (format[0] == 0) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  formatTextV(buffer, sizeof(buffer), format, args);
  va_end(args);
  writeErrorLine(buffer);
}

void reportError(const char* format, ...) {
  if (stopState() != StopState::None) return;
  if (format == nullptr || format[0] == 0) return;
  uint32_t systemError = saveSystemError();
  char buffer[4096];
  va_list args;
  va_start(args, format);
  formatTextV(buffer, sizeof(buffer), format, args);
  va_end(args);
  writeErrorLine(buffer);
  if (systemError != 0) restoreSystemError(systemError);
}

int errorCount() { return gErrorCount; }

void setErrorCount(int count) { gErrorCount = count; }

}  // namespace bix
