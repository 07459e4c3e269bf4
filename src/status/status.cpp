// The status reporter. Between transmissions it is closed (verbosity 0) and
// drops every report; StatusBegin opens it for one transmission, with the
// host's callback or, failing that, the status window STATUSDIALOG.
#include "status/status.h"

#include <cstdarg>

#include "platform/message_table.h"
#include "platform/window.h"
#include "shared/flags.h"
#include "shared/memalloc.h"
#include "status/format.h"
#include "status/messages.h"

int32_t MessageCodeFlag = 0;

static const int kTextBufferSize = 162;

static int32_t verbosity = 0;
static StatusCallback callback = nullptr;
static void *statusWindow = nullptr;
static void *statusText = nullptr;
static char *textBuffer = nullptr;

void StatusBegin(void *parent, int32_t level, StatusCallback host) {
  textBuffer = static_cast<char *>(MemAlloc(kTextBufferSize));
  verbosity = level;
  if (host) {
    callback = host;
    return;
  }
  if (verbosity == 0) return;
  // The window shows texts: message codes would have nobody to read them.
  MessageCodeFlag = 0;
  statusWindow = Windows().CreateStatusWindow(parent);
  if (statusWindow) statusText = Windows().StatusTextControl(statusWindow);
}

void StatusEnd() {
  verbosity = 0;
  callback = nullptr;
  if (statusWindow) {
    Windows().Destroy(statusWindow);
    statusWindow = nullptr;
    statusText = nullptr;
  }
  if (textBuffer) {
    MemFree(textBuffer);
    textBuffer = nullptr;
  }
}

int StatusReport(int32_t level, int32_t id, const char *format, ...) {
  if (level > verbosity) return 1;
  if (MessageCodeFlag) {
    // Without a callback this mode arises only at verbosity 0, dropped above.
    if (callback) callback(id);
    return 0;
  }
  // Without its text buffer the transmission reports nothing.
  if (!textBuffer) return 1;
  if (level == 4) {
    va_list args;
    va_start(args, format);
    FormatText(textBuffer, kTextBufferSize, format, args);
    va_end(args);
  } else {
    if (id == 0) return 1;
    textBuffer[0] = '\0';
    if (Messages().Load(id, textBuffer, kMessageRoom) == 0) return 1;
  }
  if (id % 2 == 0) Korvel_StringSub(textBuffer);

  if (callback) {
    callback(reinterpret_cast<intptr_t>(textBuffer));
  } else if (statusText) {
    Windows().SetText(statusText, textBuffer);
  }
  return 0;
}

void Korvel_InfoCodes(int32_t on) {
  if (BusyFlag.load() == 0) MessageCodeFlag = on;
}
