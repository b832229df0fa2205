// The system-dependent half of the text and message routines, one
// implementation per backend (win32/, posix/). Used only inside platform/.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace bix {

// Formats into buffer with the system formatter; at most min(size, 1024)
// bytes are written, terminator included. Returns the length.
int formatTextV(char* buffer, size_t size, const char* format, va_list args);

// The thread's last system error code, kept across message output.
uint32_t saveSystemError();
void restoreSystemError(uint32_t code);

// The string-table text of id from the running module into buffer (size
// bytes); false when the module has none for it.
bool loadSystemString(int id, char* buffer, size_t size);

// A dialog-type resource named "RTL" exists in the running module.
bool moduleHasRtlResource();

// fileName, or the executable's folder plus fileName when it holds no
// backslash; out has 1024 bytes.
void resolveModuleRelativeName(const char* fileName, char* out);

// value grouped by thousands into out (20 bytes) with the system's rules;
// separator is the configured one (0: the system's own).
void formatGroupedNumber(uint32_t value, char* out, char separator);

}  // namespace bix
