// Text formatting in the conventions of the Windows formatter wvsprintfA,
// bounded by the size of the output buffer.
#pragma once
#include <cstdarg>
#include <cstddef>

// Formats into out, at most size - 1 characters and a NUL; answers the
// number of characters written. Understands %c, %d, %i, %u, %x, %X, %s and
// %%, with the flags '-' and '0', a width and a precision; the size prefixes
// h and l name 32-bit values, as long is on Windows.
int FormatText(char *out, size_t size, const char *format, va_list args);
int FormatTextArgs(char *out, size_t size, const char *format, ...);
