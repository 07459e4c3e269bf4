// Fuzzes the registration service with whatever a caller may send it: it
// must never crash, and a call it keeps must stay within what it heard.
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/registration_service.h"

namespace {

struct Link : hayes::FarEndLink {
  void Send(std::string_view) override {}
  void HangUp() override { up = false; }
  bool up = true;
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  service::Faults faults;
  faults.packing = data[0] % 3;
  faults.nakEachBlock = (data[0] >> 2) % 3;
  service::RegistrationService service(faults);
  Link link;
  service.Answer(link, 0);
  uint64_t now = 0;
  for (size_t i = 1; i < size && link.up; ++i) {
    now += 1;
    service.Receive(data[i], now);
    service.Advance(now);
  }
  if (link.up) service.Ended(now + 1);
  const service::CallRecord &call = service.Calls().back();
  if (call.data.size() > size) std::abort();
  return 0;
}
