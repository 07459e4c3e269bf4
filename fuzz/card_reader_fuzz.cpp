// Fuzzes the block sender's reading of the card in text mode: any file, any
// block size and packing, sent to the registration service of the simulation
// over a line that loses nothing, to a service that may NAK every block once
// or twice first, or over a line that takes a block in pieces. The blocks the
// service decodes must be the file's text cut into blocks of R bytes: CR LF
// delivered as LF, control-Z ending the file, every block full but the last,
// and an end block after a full last block or a file that gave nothing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fake_line.h"
#include "fuzz/scratch_file.h"
#include "service/registration_service.h"
#include "transmit/sender.h"
#include "wire/encode.h"

namespace {

// The blocks with data, as the text mode defines the file's text.
std::vector<std::string> Blocks(const std::string &file, size_t most) {
  std::string text;
  for (size_t i = 0; i < file.size() && file[i] != '\x1A'; ++i)
    if (!(file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')) text += file[i];
  std::vector<std::string> blocks;
  for (size_t at = 0; at < text.size(); at += most) blocks.push_back(text.substr(at, most));
  return blocks;
}

service::RegistrationService *registrar;
uint64_t now;

struct Link : hayes::FarEndLink {
  void Send(std::string_view bytes) override { fuzzline::Received(bytes); }
  void HangUp() override {}
};

void ToService(std::string_view bytes) {
  for (char c : bytes) registrar->Receive(static_cast<uint8_t>(c), ++now);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ScratchFile card("card.txt");
  static bool ready = fuzzline::Open(ToService) && !card.path.empty();
  if (!ready || size < 4) return 0;
  const std::string &path = card.path;
  const int32_t blocksize = 128 + (data[0] | data[1] << 8) % 1921;
  const int32_t packing = data[2] % 3;
  const int naks = data[2] / 3 % 3;   // fewer than the sender's three tries
  // A line that takes a block in pieces, first sends and resends alike.
  fuzzline::writeLimit = data[3] ? 8 + data[3] : 0;
  std::string file(reinterpret_cast<const char *>(data + 4), size - 4);
  // Unpacked blocks carry seven-bit text only: a byte with bit 7 set may
  // reach the line masked as a line feed.
  if (packing == 0)
    for (char &c : file) c = static_cast<char>(c & 0x7F);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);

  service::Faults faults;
  faults.packing = packing;
  faults.nakEachBlock = naks;
  service::RegistrationService far(faults);
  Link link;
  registrar = &far;
  far.Answer(link, now);
  // The login gives the service the key the blocks are masked with.
  std::string login = "081123!2#" + std::to_string(blocksize) + "$(1.6)";
  char key[16];
  std::snprintf(key, sizeof key, "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(login.data()), login.size())));
  ToService(login + " " + key + "\n");
  fuzzline::Clear();   // its "Login OK #" is not the sender's to read

  if (SendRegistrationFile(path.c_str(), key, 3, packing, blocksize, 8, 2400) != 0) std::abort();
  far.Ended(++now);

  const size_t most = packing ? blocksize - blocksize / 8 - 9 : blocksize - 9;
  std::vector<std::string> expected = Blocks(file, most);
  if (expected.empty() || expected.back().size() == most) expected.push_back("");
  // The acknowledged blocks; a NAKed one must come again as it was.
  std::vector<std::string> blocks;
  const std::vector<service::Exchange> &heard = far.Calls().back().exchanges;
  for (size_t i = 1; i < heard.size(); ++i) {
    const service::Exchange &ex = heard[i];
    if (ex.verdict != service::Verdict::kBlock && ex.verdict != service::Verdict::kEndBlock) std::abort();
    if (ex.reply == service::Reply::kAck)
      blocks.push_back(ex.data);
    else if (i + 1 == heard.size() || heard[i + 1].line != ex.line)
      std::abort();
  }
  if (blocks != expected) std::abort();
  if (far.Calls().back().outcome != service::Outcome::kComplete) std::abort();
  return 0;
}
