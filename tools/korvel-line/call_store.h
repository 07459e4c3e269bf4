// The store of the service in the process: every call on a line is saved
// there as it goes, as korvel-service saves its calls (a row once the call
// is answered, the card before the ACK that tells the caller it was taken,
// the call again as it ends), so a korvel-line killed midway loses no card
// a caller was told was taken. Each ended call is told of on the log and on
// stdout. The service's calls reach it through a far end that opens the row
// and bounds the call in bytes, as korvel-service bounds its calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/korvel-line/run_line.h"

// Opens the store at path; false after telling why. quiet: nothing on stdout.
bool OpenCallStore(const std::string &path, bool quiet);
void CloseCallStore();

// Saves a call that has just begun (its start, caller and wall clock), as
// partial; answers its row, or -1 after telling why on stderr.
int64_t OpenStoredCall(const Line &line, const service::CallRecord &begun);
// Saves the call with its card just done; false, told on stderr, when it
// could not be saved (the card is then not acknowledged).
bool StoreCard(const Line &line, int64_t id, const service::CallRecord &call);
// Saves the ended call, then tells of it; a call that could not be saved
// is told on stderr.
void StoreCall(const Line &line, int64_t id, const service::CallRecord &call);

// The service in the process as the modem reaches it: each call gets its
// row the moment it is answered (one the store refuses is hung up at once)
// with the line's port as its caller and the wall clock of its start,
// and a call that sends more than most bytes is ended. It stands in front of
// the phone line, so that bytes waiting there are bounded too.
class ServiceCall : public hayes::FarEnd {
 public:
  // service: the line's service, behind its phone line when paced.
  ServiceCall(Line &line, std::shared_ptr<hayes::FarEnd> service, size_t most)
      : line_(line), service_(std::move(service)), most_(most) {}

  void Answer(hayes::FarEndLink &link, uint64_t now) override;
  void Receive(uint8_t byte, uint64_t now) override;
  void Ended(uint64_t now) override { service_->Ended(now); }
  void Advance(uint64_t now) override { service_->Advance(now); }
  uint64_t NextEvent() const override { return service_->NextEvent(); }

 private:
  Line &line_;
  std::shared_ptr<hayes::FarEnd> service_;
  size_t most_;
  size_t heard_ = 0;                    // bytes of the call going on
  hayes::FarEndLink *link_ = nullptr;   // the modem's, during a call
};
