// A far end across the network seam: the number of the book leads to a
// registration service over TCP or TLS. The dial starts the connection,
// which the modem asks after while the number rings. Once the connection is
// open the service speaks first: "READY" when it takes the call, "BUSY",
// with every line taken, before it closes; a service that greets no caller
// is taken once it had the time to say BUSY and did not. Online, the
// computer's bytes go to the connection and its bytes to the modem; its
// close is the far end hanging up. Nothing blocks: every look at the
// connection is a poll, made from the modem's calls.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "hayes/far_end.h"
#include "netmodem/book.h"
#include "platform/network.h"

namespace netmodem {

class NetFarEnd : public hayes::FarEnd {
 public:
  // report hears why a dial came to nothing, for the status reports.
  using Report = std::function<void(NetFailure, const std::string &)>;
  NetFarEnd(BookEntry entry, Fingerprint print, Report report);
  ~NetFarEnd() override;
  NetFarEnd(const NetFarEnd &) = delete;
  NetFarEnd &operator=(const NetFarEnd &) = delete;

  void Dialled(uint64_t now) override;
  hayes::Pickup Reached(uint64_t now) override;
  void Cancel(uint64_t now) override;
  void Answer(hayes::FarEndLink &link, uint64_t now) override;
  void Receive(uint8_t byte, uint64_t now) override;
  void Receive(std::string_view bytes, uint64_t now) override;
  void Ended(uint64_t now) override;
  void Advance(uint64_t now) override;
  uint64_t NextEvent() const override;

  bool Connected() const { return connection_ != kNoConnection; }
  // For a native tool that polls the connection's socket: the connection,
  // and whether bytes of the computer's wait for it to take more.
  NetConnection Connection() const { return connection_; }
  bool Sending() const { return !out_.empty(); }

 private:
  enum class Stage { kIdle, kReaching, kAnswered, kBusy, kUnreachable };

  // Bounds of what one look at the connection takes: the bytes before the
  // answer, which go to the modem's queue of 1,024 bytes at most, and those
  // of a call.
  static constexpr size_t kEarlyRoom = 1024;
  static constexpr size_t kReadPerLook = 1024;

  int32_t ReadInto(std::string *text, size_t room);
  bool SendWaiting();
  void Fail(NetFailure failure, const std::string &why);
  void Close();

  BookEntry entry_;
  Fingerprint print_;
  Report report_;
  Stage stage_ = Stage::kIdle;
  NetConnection connection_ = kNoConnection;
  bool opened_ = false;
  uint64_t openedAt_ = 0;
  std::string early_;         // heard before the call was answered
  std::string out_;           // for the connection, once it takes more
  uint64_t lastByteAt_ = 0;   // when the computer's last byte came
  hayes::FarEndLink *link_ = nullptr;
};

}   // namespace netmodem
