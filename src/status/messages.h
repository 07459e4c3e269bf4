// The message table and its placeholders. Messages with an even number carry
// two-character placeholders ("$P", "$B", ...) that are replaced by the
// current values of the PlaceholderSet when a message is shown.
#pragma once
#include <cstddef>
#include <cstdint>

#include "status/format.h"

// The messages by name; the numbers are the table's.
enum MessageId : int32_t {
#define MESSAGE(name, id, text) name = id,
#include "shared/messages.inc"
  // Reported by a hang-up that found no call to end. The table has no text
  // for it: the status window ignores it, a host in message-code mode gets
  // the number.
  kNoCallToEnd = 315,
};

// The values of the placeholders, in the order of substitution.
struct PlaceholderSet {
  char phone[40];      // "$#" telephone number
  char port[32];       // "$P" COM port being tried
  char baud[32];       // "$B" line speed
  char file[104];      // "$F" card file name
  char line[32];       // "$L" used by no message
  char size[32];       // "$S" byte count
  char acks[16];       // "$A" ACK count
  char naks[16];       // "$N" NAK count
  char logon[56];      // "$I" logon identity, the customer code
  char password[12];   // "$W" always empty
};

extern PlaceholderSet Placeholders;

// Copies at most n characters of text into field, cut to fit it.
template <size_t N>
void SetPlaceholder(char (&field)[N], const char *text, size_t n = N - 1) {
  size_t i = 0;
  for (; i < n && i < N - 1 && text[i]; ++i) field[i] = text[i];
  field[i] = '\0';
}

template <size_t N>
void SetPlaceholderNumber(char (&field)[N], int32_t value) {
  FormatTextArgs(field, N, "%ld", value);
}

// A message loaded into a buffer of 81 bytes: at most 80 characters.
inline constexpr int kMessageRoom = 81;

int ReplacePlaceholder(char *text, const char *name, const char *value);
