// Stamps: short text values of the host, kept as entries of section "STAMP"
// in a profile file of the host's choosing, through the platform's profile
// functions.
#include <cstring>

#include "korvel.h"
#include "platform/profile.h"

static const char kStampSection[] = "STAMP";
static const size_t kStampMax = 80;

// A null value has no length to test: it removes the stamp, as the profile
// functions do for a null value.
int32_t Korvel_Stamp(const char *profile, const char *key, const char *value) {
  if (value && std::strlen(value) > kStampMax) return KORVEL_TOO_LONG;
  Profile().WriteString(kStampSection, key, value, profile);
  // The flush makes the stamp reach the file before we return; its answer is ours.
  return Profile().WriteString(nullptr, nullptr, nullptr, profile);
}

int32_t Korvel_ReadStamp(const char *profile, const char *key, char *out) {
  out[0] = '\0';
  uint32_t copied = Profile().ReadString(kStampSection, key, "", out, kStampMax, profile);
  return copied == 0 ? KORVEL_NO_FILE : KORVEL_OK;
}
