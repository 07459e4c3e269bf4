// Message loading: a message of the string table by its number.
#pragma once

struct MessageSeam {
  // Copies message id into out, at most size - 1 characters and a NUL, and
  // answers the number of characters copied; 0 (and an empty out) when the
  // table has no such message.
  int (*Load)(int id, char *out, int size);
};

const MessageSeam &Messages();
void UseMessages(const MessageSeam *seam);
const MessageSeam &SystemMessages();
