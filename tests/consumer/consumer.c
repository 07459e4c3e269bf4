/* A host of the installed library: a message by its number, a stamp written
   and read back, and the one stdcall export, each through the import library
   (Windows) or the shared library (Linux). Answers 0 when all are right. */
#include <stdio.h>
#include <string.h>

#include <korvel.h>

int main(int argc, char **argv) {
  char text[256];
  int faults = 0;
  const char *profile = argc > 1 ? argv[1] : "consumer.ini";

  if (Korvel_CodeToString(401, text) != 24 || strcmp(text, "Registration successful!") != 0) {
    printf("Korvel_CodeToString(401): \"%s\"\n", text);
    ++faults;
  }
  /* Korvel_Stamp answers the platform's flush, not a ResultCode. */
  Korvel_Stamp(profile, "Registered", "yes");
  if (Korvel_ReadStamp(profile, "Registered", text) != KORVEL_OK || strcmp(text, "yes") != 0) {
    printf("stamp in %s: \"%s\"\n", profile, text);
    ++faults;
  }
  if (Korvel_Hardware(0) != 1) {
    puts("Korvel_Hardware did not answer 1");
    ++faults;
  }
  puts(faults ? "consumer: FAILED" : "consumer: ok");
  return faults != 0;
}
