// korvel transmit: one registration, its status reports as they come, and
// a summary that says why it failed where the library answers only a code.
// The dialing is watched on the line, since the status reports say only
// "Dial failed!".
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "korvel.h"
#include "platform/serial.h"
#include "tools/korvel/command_line.h"
#include "tools/korvel/commands.h"
#include "tools/korvel/transmit_options.h"

static void KORVEL_STDCALL ShowReport(intptr_t report) {
  std::printf("  %s\n", reinterpret_cast<const char *>(report));
  std::fflush(stdout);
}

// Ctrl-C asks the running transmission to stop; it winds up and hangs up.
static void AbortOnInterrupt(int) { Korvel_Abort(); }

// The modem's answer to the last dial command, taken off the line as the
// library reads it.
static struct {
  std::string out, in;    // the line being written and the line being read
  bool pending = false;   // a dial command went out and has no answer yet
  bool dialled = false;
  std::string answer;   // empty: no answer came before the next command
} dial;

// Commands and answers are short; the card's blocks after the connect
// are not kept.
static const size_t kModemLine = 80;

static void DialAnswered(const std::string &line) {
  // The modem echoes the command first.
  if (!dial.pending || line.empty() || line.compare(0, 2, "AT") == 0) return;
  dial.answer = line;
  dial.pending = false;
}

static int WatchedRead(PortHandle port, uint8_t *byte) {
  int ok = DefaultSerial().Read(port, byte);
  if (ok && (*byte == '\r' || *byte == '\n')) {
    DialAnswered(dial.in);
    dial.in.clear();
  } else if (ok && dial.in.size() < kModemLine) {
    dial.in += static_cast<char>(*byte);
  }
  return ok;
}

static int WatchedWrite(PortHandle port, const void *data, uint32_t length, uint32_t *written) {
  for (const char *c = static_cast<const char *>(data); c < static_cast<const char *>(data) + length; ++c) {
    if (*c != '\r') {
      if (dial.out.size() < kModemLine) dial.out += *c;
      continue;
    }
    // An answer the matcher took without its line end is still the answer;
    // what comes after the command answers the command.
    DialAnswered(dial.in);
    dial.in.clear();
    dial.pending = false;
    if (dial.out.compare(0, 3, "ATD") == 0) {
      dial.pending = dial.dialled = true;
      dial.answer.clear();
    }
    dial.out.clear();
  }
  return DefaultSerial().Write(port, data, length, written);
}

// The library's own line, with its reads and writes watched.
static void WatchTheDialing() {
  static SerialSeam watched;
  watched = DefaultSerial();
  watched.Read = WatchedRead;
  watched.Write = WatchedWrite;
  UseSerial(&watched);
}

// Cards a person would not mean to send, told before they go out.
static const long long kLargeCard = 1024 * 1024;

static void WarnAboutCard(const char *card, int32_t baud) {
  struct stat info;
  if (stat(card, &info) != 0 || !S_ISREG(info.st_mode)) return;   // the library answers 101
  if (info.st_size == 0) std::fprintf(stderr, "korvel: warning: the card %s is empty\n", card);
  if (info.st_size >= kLargeCard) {
    // Ten bits on the line per byte is the least a byte takes.
    long long minutes = baud ? info.st_size * 10 / baud / 60 : 0;
    std::fprintf(stderr, "korvel: warning: the card %s holds %lld bytes", card, static_cast<long long>(info.st_size));
    if (minutes > 0) std::fprintf(stderr, ", at least %lld minutes at %d baud", minutes, baud);
    std::fprintf(stderr, "\n");
  }
  // The card is read in text mode, which ends at a control-Z.
  FILE *file = std::fopen(card, "rb");
  if (!file) return;
  char chunk[65536];
  long long offset = 0;
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0; offset += static_cast<long long>(n)) {
    if (const void *z = std::memchr(chunk, 0x1A, n)) {
      long long at = offset + (static_cast<const char *>(z) - chunk);
      std::fprintf(stderr,
                   "korvel: warning: the card %s ends at the control-Z at byte %lld: "
                   "the %lld bytes after it are not sent\n",
                   card, at, static_cast<long long>(info.st_size) - at - 1);
      break;
    }
  }
  std::fclose(file);
}

static const char *Outcome(int32_t rc) {
  switch (rc) {
    case KORVEL_OK: return "registered";
    case KORVEL_BUSY: return "a transmission is already running";
    case KORVEL_NO_MODEM: return "no modem found";
    case KORVEL_NO_MEMORY: return "out of memory";
    case KORVEL_DIAL_FAILED: return "dialing failed";
    case KORVEL_LOGIN_FAILED: return "the service did not accept the login";
    case KORVEL_SEND_FAILED: return "the card was not acknowledged";
    case KORVEL_NOT_HUNG_UP: return "sent, but the phone was not hung up";
    case KORVEL_ABORTED: return "aborted";
    default: return "failed";
  }
}

int TransmitCommand(int argc, char **argv) {
  Options o;
  if (int done = ParseOptions(argc, argv, true, &o); done >= 0) return done;
  if (!o.card || !o.phone) {
    std::fprintf(stderr, "korvel: transmit needs a CARD and --phone NUMBER\n");
    return Usage();
  }
  WarnAboutCard(o.card, o.baud);
  OnInterrupt(AbortOnInterrupt);

  WatchTheDialing();
  Korvel_InfoCodes(0);
  Korvel_Speaker(o.speaker);
  int32_t rc = Korvel_Transmit(0, nullptr, ShowReport, o.verbosity, o.card, o.phone, o.customer, o.dialTries,
                               o.dialWait, o.port, o.baud, o.protocol, o.blocksize, o.dialing);
  if (rc == KORVEL_NO_FILE) {
    std::printf("korvel: %s (%d)\n", Unreadable(o.card).c_str(), rc);
  } else if (rc == KORVEL_NO_MODEM) {
    std::printf("korvel: no modem found on COM%d to COM4 (%d)\n", o.port, rc);
    DescribePorts(o.port);
  } else if (rc == KORVEL_DIAL_FAILED && !dial.dialled) {
    std::printf("korvel: dialing failed before the number was dialled (%d)\n", rc);
  } else if (rc == KORVEL_DIAL_FAILED && dial.answer.empty()) {
    std::printf("korvel: dialing failed, the modem gave no answer within %d seconds of dialing (%d)\n", o.dialWait, rc);
  } else if (rc == KORVEL_DIAL_FAILED) {
    std::printf("korvel: dialing failed, the modem answered %s (%d)\n", dial.answer.c_str(), rc);
  } else {
    std::printf("korvel: %s (%d)\n", Outcome(rc), rc);
  }
  return rc;
}
