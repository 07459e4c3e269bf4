// Which backend each seam uses: the system's, unless a test or the
// simulation put another one in its place.
#include "clock.h"
#include "files.h"
#include "machine.h"
#include "memory.h"
#include "messages.h"
#include "network.h"
#include "printer.h"
#include "profile.h"
#include "serial.h"
#include "system.h"
#include "window.h"

// The pointer starts null, and Use(nullptr) makes it null again, which brings the system's backend
// back. Only the address is kept, so a seam must outlive its time in place. A reference taken from
// Get earlier still names the old backend after a change.
#define SEAM(Type, Get, Use, System)                                   \
  static const Type *current##Get = nullptr;                           \
  const Type &Get() { return current##Get ? *current##Get : System(); } \
  void Use(const Type *seam) { current##Get = seam; }

// The last argument is called only while no seam is set, at each Get.
SEAM(ClockSeam, Clock, UseClock, SystemClock)
SEAM(FilesSeam, Files, UseFiles, SystemFiles)
SEAM(MachineSeam, Machine, UseMachine, SystemMachine)
SEAM(MemorySeam, Memory, UseMemory, SystemMemory)
SEAM(MessageSeam, Messages, UseMessages, SystemMessages)
SEAM(NetworkSeam, Network, UseNetwork, SystemNetwork)
SEAM(ProfileSeam, Profile, UseProfile, SystemProfile)
SEAM(PrinterSeam, Printer, UsePrinter, SystemPrinter)
SEAM(SerialSeam, Serial, UseSerial, SystemSerial)
SEAM(SystemSeam, System, UseSystem, SystemQueries)
SEAM(WindowSeam, Windows, UseWindows, SystemWindows)
