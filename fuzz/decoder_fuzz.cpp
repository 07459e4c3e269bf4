// Fuzzes the registration service's reading of login texts and blocks with
// well-formed ones: a login with any customer number, protocol and block
// size, then any card cut into blocks and encoded by the library with any
// packing. The service must read back every field and every block's data
// exactly, and finish the call with the card whole. One byte of one line
// may be changed on the way: the service must refuse that line (a CRC-32
// catches every change of one byte, whatever the packing spreads it over)
// and then take the same line sent again as if nothing had happened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "service/registration_service.h"
#include "wire/encode.h"

namespace {

struct Link : hayes::FarEndLink {
  void Send(std::string_view) override {}
  void HangUp() override { std::abort(); }   // no fault script asks for it
};

struct Input {
  const uint8_t *data;
  size_t size;
  uint8_t Byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
  unsigned Word() {   // two bytes, the low one first
    unsigned low = Byte();
    return low | Byte() << 8;
  }
};

bool Accepted(service::Verdict v) {
  return v == service::Verdict::kLogin || v == service::Verdict::kBlock || v == service::Verdict::kEndBlock;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const int packing = in.Byte() % 3;
  const int blocksize = 128 + in.Word() % 1921;
  const int protocol = 2 + in.Byte() % 12;
  const size_t changedLine = in.Byte();   // 0: none; 1 the login, 2 the first block...
  const size_t changedAt = in.Word();
  const uint8_t change = in.Byte();
  std::string number;
  for (size_t n = in.Byte() % 12; number.size() < n && in.size;) {
    char c = static_cast<char>(in.Byte());
    if (c != '\n' && c != '\0') number += c;
  }
  std::string card(reinterpret_cast<const char *>(in.data), in.size);
  // Unpacked blocks carry seven-bit text only.
  if (packing == 0)
    for (char &c : card) c = static_cast<char>(c & 0x7F);

  // The lines, as the library sends them.
  std::string login = "081" + number + "!" + std::to_string(protocol) + "#" + std::to_string(blocksize) + "$(1.6)";
  char key[16];
  std::snprintf(key, sizeof key, "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(login.data()), login.size())));
  std::vector<std::string> lines = {login + " " + key + "\n"}, chunks;
  const size_t most = packing ? blocksize - blocksize / 8 - 9 : blocksize - 9;
  for (size_t at = 0; at < card.size(); at += most) chunks.push_back(card.substr(at, most));
  if (chunks.empty() || chunks.back().size() == most) chunks.push_back("");
  if (PackBufferAlloc(blocksize) != 0) return 0;
  std::vector<uint8_t> block(2 * blocksize);
  for (const std::string &chunk : chunks) {
    std::memcpy(block.data(), chunk.data(), chunk.size());
    size_t length = chunk.size();
    EncodeBlock(block.data(), &length, key, packing);
    lines.emplace_back(reinterpret_cast<const char *>(block.data()), length);
  }
  PackBufferFree();

  service::Faults faults;
  faults.packing = packing;
  service::RegistrationService service(faults);
  Link link;
  service.Answer(link, 0);
  uint64_t now = 0;
  auto hear = [&](const std::string &line) -> const service::Exchange & {
    for (char c : line) service.Receive(static_cast<uint8_t>(c), ++now);
    return service.Calls().back().exchanges.back();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string changed = lines[i];
    size_t at = changedAt % (changed.size() - 1);   // never the line feed
    changed[at] = static_cast<char>(changed[at] ^ change);
    if (i + 1 == changedLine && change && changed[at] != '\n') {
      if (Accepted(hear(changed).verdict)) std::abort();
    }
    const service::Exchange &ex = hear(lines[i]);
    bool right = i == 0
                     ? ex.verdict == service::Verdict::kLogin && ex.reply == service::Reply::kLoginOk
                     : ex.verdict == (chunks[i - 1].empty() ? service::Verdict::kEndBlock : service::Verdict::kBlock) &&
                           ex.data == chunks[i - 1] && ex.reply == service::Reply::kAck;
    if (!right) std::abort();
  }
  service.Ended(++now);

  const service::CallRecord &call = service.Calls().back();
  if (call.customer != "081" + number || call.protocol != protocol || call.blocksize != blocksize ||
      call.version != "1.6")
    std::abort();
  if (call.outcome != service::Outcome::kComplete || call.data != card ||
      call.blocks != static_cast<int>(chunks.size()))
    std::abort();
  return 0;
}
