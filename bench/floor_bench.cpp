// A registration's virtual time against its floor: the least time the line
// allows for the bytes a registration must exchange, plus the pauses and
// the answer time that no program can shorten. Runs whole registrations in
// simulation (the modem on COM1, the service behind a phone line at the
// connect speed) for cards of 100 bytes, 2 KB and 64 KB at 2400, 14400 and
// 38400 bit/s, and prints each phase measured against its floor; prints,
// does not judge.
//
// Goals: the whole registration within 1.02 of its floor; in the send phase
// the payload rate over the line rate within 1% of what the blocks allow
// (887 data bytes in a 1024 block: 86.6%, a little less for a card whose
// last block is short).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sim_registration.h"
#include "modem/comm.h"
#include "wire/encode.h"

namespace {

// Seconds a byte takes at speed: a start bit, eight data bits, a stop bit.
double Byte(uint32_t speed) { return 10.0 / speed; }

// The characters of n in decimal.
size_t Digits(uint32_t n) { return std::to_string(n).size(); }

// What an encoded block of n data bytes puts on the line: the data and its
// eight CRC characters, one top-bits byte per full group of seven, the
// packing's final 0 and the line feed.
size_t Encoded(size_t n) { return (n + 8) + (n + 8) / 7 + 1 + 1; }

struct Phases {
  double probe = 0, dial = 0, login = 0, send = 0, hangUp = 0;
  double Total() const { return probe + dial + login + send + hangUp; }
};

struct Floor {
  Phases phases;
  size_t sendBytes = 0;   // on the line in the send phase, both ways
  int blocks = 0;
};

// The floor of a clean registration of a card of size bytes. Before the
// CONNECT the port runs at the host's speed; after it every message crosses
// the serial port and the phone line one after the other, so its bytes go at
// the slower of the two speeds plus one byte at the faster.
Floor FloorOf(const SimRegistration &r, size_t size) {
  const double probeByte = Byte(r.baud);
  const uint32_t port = static_cast<uint32_t>(CommMapBaud(static_cast<int>(r.connect == r.baud ? r.baud : r.connect)));
  const double slow = Byte(std::min(port, r.connect)), fast = Byte(std::max(port, r.connect));
  auto message = [&](size_t bytes) { return bytes * slow + fast; };
  Floor f;
  // The probe: "ATE1V1Q0" and CR; the modem echoes each byte as it comes,
  // and after the echo of the CR comes "\r\nOK", whose K ends the wait.
  f.phases.probe = (9 + 1 + 4) * probeByte;
  // The dialing: the pause of a second after the open; the initialisation
  // "ATE1V1Q0X2M1" and CR with its echo and OK; another second's pause; the
  // dial command "ATDT5551234" and CR; the modem's answer time; then
  // "\r\nCONNECT" and the rest of its line, " speed\r\n", at the port's speed.
  f.phases.dial = 2.0 + (13 + 1 + 4) * probeByte + 12 * probeByte + r.answerAfter / 1000.0 +
                  (9 + 1 + Digits(r.connect) + 2) * probeByte;
  // The login: the login line, a blank, its CRC text and a line feed; then
  // "Login OK #".
  char line[64], crc[16];
  std::snprintf(line, sizeof line, "081A12!2#%d$(1.6)", r.blocksize);
  std::snprintf(crc, sizeof crc, "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(line), std::strlen(line))));
  f.phases.login = message(std::strlen(line) + 1 + std::strlen(crc) + 1) + message(10);
  // The send phase: every block and its ACK, one after the other; a card
  // that ends on a full block (or is empty) adds the end block.
  const size_t data = static_cast<size_t>(r.blocksize - r.blocksize / 8 - 9);
  for (size_t left = size;; left -= std::min(left, data)) {
    size_t n = std::min(left, data);
    f.phases.send += message(Encoded(n)) + message(1);
    f.sendBytes += Encoded(n) + 1;
    ++f.blocks;
    if (n < data) break;
  }
  // The hang-up: DTR dropped, the modem's "\r\nNO CARRIER" ends the wait. (A
  // line without DTR goes the escape way instead: a second's pause, "+++",
  // a second's pause and the modem's guard time before its OK, then ATH.)
  f.phases.hangUp = 12 * Byte(port);
  return f;
}

// The phases of a run, from what crossed COM1: the probe ends when its port
// closes, the dialing with the line feed of the CONNECT line, the login
// with "Login OK #", the send phase with the last ACK, the hang-up with the
// end of the call of Korvel_Transmit.
// Also the library's own share of each block's turn: the ms from an ACK's
// arrival to the next byte the library wrote, the most of any block.
bool Measure(const SimOutcome &run, Phases *out, uint64_t *turn) {
  double probeEnd = -1;
  std::string received;
  std::vector<uint64_t> arrivals;
  uint64_t ackAt = 0;
  *turn = 0;
  for (const sim::LineEvent &e : run.record) {
    if (e.kind == sim::LineEventKind::kClose && probeEnd < 0) probeEnd = e.at / 1000.0;
    if (e.kind == sim::LineEventKind::kToComputer && e.delivered >= 0) {
      received += static_cast<char>(e.delivered);
      arrivals.push_back(e.arrives);
      if (e.delivered == 0x06) ackAt = e.arrives;
    }
    if (e.kind == sim::LineEventKind::kToDevice && ackAt) {
      *turn = std::max(*turn, e.at - ackAt);
      ackAt = 0;
    }
  }
  size_t connect = received.find("CONNECT");
  size_t connectEnd = connect == std::string::npos ? connect : received.find('\n', connect);
  size_t login = received.find("Login OK #");
  size_t lastAck = received.rfind('\x06');
  if (probeEnd < 0 || connectEnd == std::string::npos || login == std::string::npos || lastAck == std::string::npos)
    return false;
  double dialEnd = arrivals[connectEnd] / 1000.0, loginEnd = arrivals[login + 9] / 1000.0,
         sendEnd = arrivals[lastAck] / 1000.0;
  *out = {probeEnd, dialEnd - probeEnd, loginEnd - dialEnd, sendEnd - loginEnd, run.elapsed / 1000.0 - sendEnd};
  return true;
}

}   // namespace

int main() {
  std::printf("%6s %6s | %9s %9s %6s | %-44s | %-39s | %6s %6s %6s | %6s %5s\n", "card", "speed", "virtual s",
              "floor s", "ratio", "   probe     dial    login     send  hang-up", "       (their floors, s)", "send%",
              "card%", "block%", "ms/blk", "turn");
  for (size_t size : {size_t{100}, size_t{2048}, size_t{65536}}) {
    std::string card = WriteCard(size);
    for (uint32_t speed : {2400u, 14400u, 38400u}) {
      SimRegistration r;
      r.connect = speed;
      // The host asks for the port speed of the call: 14400 runs the port at 19200.
      r.baud = static_cast<uint32_t>(CommMapBaud(static_cast<int>(speed)));
      SimOutcome run = RunRegistration(r, card);
      Phases m;
      uint64_t turn;
      if (run.result != 0 || !Measure(run, &m, &turn)) {
        std::printf("%6zu %6u | the registration answered %d\n", size, speed, run.result);
        continue;
      }
      Floor f = FloorOf(r, size);
      const double lineRate = speed / 10.0;
      const double blockCeiling = (r.blocksize - r.blocksize / 8 - 9) / static_cast<double>(r.blocksize);
      std::printf(
          "%6zu %6u | %9.3f %9.3f %6.4f | %8.3f %8.3f %8.3f %8.3f %8.3f | %7.3f %7.3f %7.3f %7.3f %7.3f | "
          "%5.1f%% %5.1f%% %5.1f%% | %6.2f %5llu\n",
          size, speed, run.elapsed / 1000.0, f.phases.Total(), run.elapsed / 1000.0 / f.phases.Total(), m.probe, m.dial,
          m.login, m.send, m.hangUp, f.phases.probe, f.phases.dial, f.phases.login, f.phases.send, f.phases.hangUp,
          100 * size / m.send / lineRate, 100.0 * size / f.sendBytes, 100 * blockCeiling,
          1000 * (m.send - f.phases.send) / f.blocks, static_cast<unsigned long long>(turn));
    }
    std::remove(card.c_str());
  }
  std::printf(
      "send%%: the card's bytes per second in the send phase over the line's bytes per second; card%%: the "
      "most the blocks and ACKs of this card allow; block%%: data bytes over block size;\n"
      "ms/blk: the send phase's time over its floor, per block; turn: the most ms from an ACK's arrival "
      "to the library's next byte\n");
  return 0;
}
