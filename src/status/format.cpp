// The bounded formatter of the debugging reports and the version text.
// Every integer argument is 32 bits wide, "%ld" included, so a format written
// for the Windows build reads the same values on a 64-bit Linux.
#include "status/format.h"

#include <cstdint>
#include <cstring>

namespace {

// Characters past the room are dropped silently, so n counts only what was stored and stays below
// size whenever size is not 0. The test adds to n because size - 1 would wrap at size 0.
struct Output {
  char *out;
  size_t size, n = 0;
  void Put(char c) {
    if (n + 1 < size) out[n++] = c;
  }
  void Pad(int count, char c) {
    for (; count > 0; --count) Put(c);
  }
};

// Digits of value in base, least significant first; answers their count.
int Digits(uint32_t value, unsigned base, bool upper, char *digits) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int count = 0;
  // The body runs before the test so that 0 still yields one digit.
  do {
    digits[count++] = set[value % base];
    value /= base;
  } while (value);
  return count;
}

}   // namespace

int FormatText(char *out, size_t size, const char *format, va_list args) {
  Output o{out, size};
  for (const char *f = format; *f; ++f) {
    if (*f != '%') {
      o.Put(*f);
      continue;
    }
    ++f;
    bool left = false, zero = false;
    for (; *f == '-' || *f == '0'; ++f) (*f == '-' ? left : zero) = true;
    int width = 0, precision = -1;
    for (; *f >= '0' && *f <= '9'; ++f) width = width * 10 + (*f - '0');
    if (*f == '.') {
      precision = 0;
      for (++f; *f >= '0' && *f <= '9'; ++f) precision = precision * 10 + (*f - '0');
    }
    if (*f == 'l' || *f == 'h') ++f;
    // A format that ends inside a specification stops here, before the loop's own step would carry
    // f past the NUL.
    if (!*f) break;

    char digits[16];
    const char *text = digits;
    int length = 0;
    bool negative = false;
    switch (*f) {
      case 'c':
        digits[0] = static_cast<char>(va_arg(args, int));
        length = 1;
        break;
      case 's':
        text = va_arg(args, const char *);
        if (!text) text = "(null)";
        // The length is measured before the precision cuts it, so the argument needs its NUL even
        // under "%.5s".
        length = static_cast<int>(std::strlen(text));
        if (precision >= 0 && length > precision) length = precision;
        break;
      case 'd':
      case 'i': {
        int32_t v = va_arg(args, int32_t);
        negative = v < 0;
        // Negating as unsigned keeps INT32_MIN from overflowing: it comes out as 2147483648.
        length = Digits(negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10, false, digits);
        break;
      }
      case 'u': length = Digits(va_arg(args, uint32_t), 10, false, digits); break;
      case 'x':
      case 'X': length = Digits(va_arg(args, uint32_t), 16, *f == 'X', digits); break;
      default:   // "%%" and anything unknown: the character itself
        o.Put(*f);
        // Goes on with the outer loop: no argument is consumed, and width and flags are ignored.
        continue;
    }

    bool number = *f != 'c' && *f != 's';
    int zeros = number && precision > length ? precision - length : 0;
    int body = length + zeros + (negative ? 1 : 0);
    // With "%06d" and -5, length is 1, body 2 and pad 4; the sign goes out before the zero
    // padding, giving "-00005". With "%6d" the blanks precede the sign.
    int pad = width > body ? width - body : 0;
    if (!left && !(zero && number)) o.Pad(pad, ' ');
    if (negative) o.Put('-');
    if (!left && zero && number) o.Pad(pad, '0');
    o.Pad(zeros, '0');
    if (number) {
      // Digits stored them least significant first, hence the backward walk.
      for (int i = length - 1; i >= 0; --i) o.Put(digits[i]);
    } else {
      for (int i = 0; i < length; ++i) o.Put(text[i]);
    }
    if (left) o.Pad(pad, ' ');
  }
  // A size of 0 leaves out untouched, so it may then be null.
  if (size > 0) out[o.n] = '\0';
  return static_cast<int>(o.n);
}

int FormatTextArgs(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatText(out, size, format, args);
  va_end(args);
  return n;
}
