// The block sender. The card file is read in text mode (CR LF becomes LF,
// control-Z ends the file), cut into blocks of R data bytes, each encoded,
// written and answered before the next is read. Every block but the card's
// last is full, whatever line ends the card has: the service takes a short
// block for the card's end. After a full last block, or when the file gave
// nothing at all, an end block without data tells the service that the card
// is complete. Before a block goes again after a NAK, what the line still
// brings is thrown away: nothing tells the answer to a broken copy from the
// answer to the next.
#include "transmit/sender.h"

#include <cstdio>
#include <cstring>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/timers.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "shared/flags.h"
#include "shared/memalloc.h"
#include "status/messages.h"
#include "status/status.h"
#include "transmit/await.h"
#include "wire/encode.h"
#include "wire/protocol.h"

// A line that takes no byte for this long is given up.
static const uint32_t kStalledWriteLimit = 30000;

// When the block on the line, or its last copy, began to go out: a port or
// a modem that buffers takes it at once, and it crosses the line after.
static uint32_t blockWrittenAt = 0;

// The card file in text mode, read the same way on every platform.
struct TextFile {
  FILE *file;
  bool ended;   // control-Z seen, or the file's end or an error met
};

// Takes up to want bytes from the file and delivers them with every CR LF
// pair as one LF; answers the number delivered: 0 at the end or on an
// error, and also when all it took was a CR whose LF comes next.
static size_t ReadText(TextFile &text, uint8_t *out, size_t want) {
  if (text.ended) return 0;
  size_t taken = std::fread(out, 1, want, text.file);
  if (taken < want) text.ended = true;
  if (const void *z = std::memchr(out, 0x1A, taken)) {
    taken = static_cast<const uint8_t *>(z) - out;
    text.ended = true;
  }
  size_t delivered = 0;
  for (size_t i = 0; i < taken; ++i) {
    if (out[i] == '\r') {
      if (i + 1 < taken) {
        if (out[i + 1] == '\n') continue;
      } else if (!text.ended) {
        // A CR that ends the read: its LF, if it is one, comes with the next.
        int next = std::fgetc(text.file);
        if (next == '\n') {
          std::ungetc(next, text.file);
          continue;
        }
        if (next == EOF) {
          text.ended = true;
        } else {
          std::ungetc(next, text.file);
        }
      }
    }
    out[delivered++] = out[i];
  }
  return delivered;
}

// Fills out with up to want bytes of the text, reading on after the CR LF
// pairs a read turned into LF; fewer only at the end of the text or on an
// error.
static size_t ReadBlockData(TextFile &text, uint8_t *out, size_t want) {
  size_t filled = 0;
  while (filled < want && !text.ended) filled += ReadText(text, out + filled, want - filled);
  return filled;
}

int32_t AckTimeout(int32_t speed, int32_t blocksize) {
  if (blocksize == 0 || speed < 10) return 0;
  return blocksize / (speed / 10) + 4;
}

// Writes length bytes, the rest again after every short write. Answers 0,
// or 108 when the line took nothing for too long, or 110 on an abort.
static int WriteBlock(const uint8_t *block, size_t length) {
  size_t done = 0;
  uint32_t lastProgress = blockWrittenAt = Clock().TickCount();
  for (;;) {
    size_t toGo = length - done;
    int written = CommWriteString(block + done, static_cast<int>(toGo));
    if (written < 0) written = 0;
    if (static_cast<size_t>(written) >= toGo) return 0;
    StatusReport(4, 0, "_CommWriteString() wrote %d of %d bytes", written, static_cast<int>(toGo));
    done += written;
    if (written > 0) lastProgress = Clock().TickCount();
    WaitTicks(250);
    if (WaitCutShort()) return KORVEL_ABORTED;
    if (Clock().TickCount() - lastProgress >= kStalledWriteLimit) return KORVEL_SEND_FAILED;
  }
}

// Hundredths of a second that a block of length bytes written at
// blockWrittenAt may still be crossing a line of speed bit/s, ten bits a
// byte.
static int32_t StillOnItsWay(size_t length, int32_t speed) {
  if (speed <= 0) return 0;
  int64_t crossing = static_cast<int64_t>(length) * 10 * 1000 / speed;
  int64_t left = crossing - static_cast<int64_t>(Clock().TickCount() - blockWrittenAt);
  return left > 0 ? static_cast<int32_t>((left + 9) / 10) : 0;
}

// Waits for the block's answer, writing it again after a NAK once the line
// has settled. Answers 0 on ACK, 108 when the tries are used up, the matcher
// failed or the line took nothing for too long, 110 on an abort.
static int AwaitAnswer(const uint8_t *block, size_t length, int32_t tries, int32_t timeout, int32_t speed) {
  int32_t left = tries;
  for (;;) {
    StatusReport(4, 0, "waiting for ACK/NAK...");
    Heard heard = AwaitService(timeout * 100, {kAck, kNak});
    if (heard == Pattern(0)) {
      StatusReport(4, 0, "we got ACKed!");
      return KORVEL_OK;
    }
    if (heard == Heard::kAborted) return KORVEL_ABORTED;
    if (heard == Heard::kError) return KORVEL_SEND_FAILED;
    // A NAK or a time-out: each uses up a try.
    bool nak = heard == Pattern(1);
    if (nak) StatusReport(4, 0, "we got NAKed!");
    if (--left <= 0) return KORVEL_SEND_FAILED;
    if (nak) {
      if (!LetTheLineSettle(StillOnItsWay(length, speed))) return KORVEL_ABORTED;
      StatusReport(4, 0, "re-sending a block...");
      // The same way as the first time: a resend cut short by the line
      // would reach the service as a broken block, which it cannot answer.
      if (int result = WriteBlock(block, length)) return result;
    }
  }
}

int SendRegistrationFile(const char *file, char *key, int32_t tries, int32_t packing, int32_t blocksize,
                         int32_t timeout, int32_t speed) {
  StatusReport(4, 0, "transmission blocksize = %d, timeout = %d", blocksize, timeout);
  TextFile text = {OpenRegularFile(file), false};
  if (!text.file) return KORVEL_NO_FILE;
  if (PackBufferAlloc(blocksize) != KORVEL_OK) {
    std::fclose(text.file);
    return KORVEL_NO_MEMORY;
  }
  uint8_t *block = static_cast<uint8_t *>(MemAlloc(2 * static_cast<size_t>(blocksize)));
  if (!block) {
    PackBufferFree();
    std::fclose(text.file);
    return KORVEL_NO_MEMORY;
  }

  const int32_t most = BlockCapacity(blocksize, packing);
  int32_t lastCount = 0;
  bool endBlockSent = false;
  int result = KORVEL_OK;
  for (;;) {
    size_t count = ReadBlockData(text, block, most);
    if (count > 0) {
      StatusReport(4, 0, "we read %d bytes", static_cast<int>(count));
      lastCount = static_cast<int32_t>(count);
    } else {
      if ((lastCount != 0 && lastCount != most) || endBlockSent) break;
      endBlockSent = true;
    }
    size_t length = count;
    EncodeBlock(block, &length, key, packing);
    StatusReport(4, 0, "after encryption, length = %d", static_cast<int>(length));
    StatusReport(4, 0, "sending a block...");
    // An answer can only follow the block it answers: what came before it
    // (a late answer, noise, or a service's unasked ACKs) is no answer.
    CommDiscardInput();
    if ((result = WriteBlock(block, length)) != KORVEL_OK) break;
    if ((result = AwaitAnswer(block, length, tries, timeout, speed)) != KORVEL_OK) break;
  }

  std::fclose(text.file);
  if (result == KORVEL_OK) StatusReport(2, kTransmissionSuccessful);
  MemFree(block);
  PackBufferFree();
  return result;
}
