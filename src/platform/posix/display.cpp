// The display's description on Linux: the first DRM connector whose status is
// "connected", named by the monitor-name descriptor of its EDID, else by the
// connector's name (HDMI-A-1). Kernels before 4, and a kernel whose release
// cannot be read, are described by their first DRM card instead, as Windows
// before version 4 is by its display adapter: the card's driver and its
// vendor:device ids, "i915 (8086:0412)".
#include <cstdint>
#include <string>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

// The monitor-name descriptor (tag FC) of an EDID's base block, or empty.
std::string EdidMonitorName(const std::string &edid) {
  static const char kHeader[] = "\x00\xff\xff\xff\xff\xff\xff\x00";
  if (edid.size() < 128 || edid.compare(0, 8, std::string(kHeader, 8)) != 0) return "";
  for (size_t at = 54; at < 126; at += 18) {
    if (edid[at] != 0 || edid[at + 1] != 0 || static_cast<uint8_t>(edid[at + 3]) != 0xFC) continue;
    std::string name;
    for (size_t i = at + 5; i < at + 18 && edid[i] >= 0x20 && edid[i] < 0x7F; ++i) name += edid[i];
    return name.substr(0, name.find_last_not_of(' ') + 1);
  }
  return "";
}

bool IsCard(const std::string &name) {
  return StartsWith(name, "card") && name.size() > 4 && name.find_first_not_of("0123456789", 4) == std::string::npos;
}

bool FirstMonitor(std::string *name) {
  for (const std::string &entry : ListSysFolder("/sys/class/drm")) {
    size_t dash = entry.find('-');
    if (dash == std::string::npos || !IsCard(entry.substr(0, dash))) continue;
    std::string connector = "/sys/class/drm/" + entry;
    if (SysAttribute(connector + "/status") != "connected") continue;
    std::string edid;
    *name = ReadSysFile(connector + "/edid", &edid) ? EdidMonitorName(edid) : "";
    if (name->empty()) *name = entry.substr(dash + 1);
    return true;
  }
  return false;
}

std::string HexId(const std::string &attribute) {
  return StartsWith(attribute, "0x") ? attribute.substr(2) : attribute;
}

bool FirstCard(std::string *name) {
  for (const std::string &entry : ListSysFolder("/sys/class/drm")) {
    if (!IsCard(entry)) continue;
    std::string device = "/sys/class/drm/" + entry + "/device";
    std::string vendor = SysAttribute(device + "/vendor"), product = SysAttribute(device + "/device");
    std::string ids = vendor.empty() || product.empty() ? "" : HexId(vendor) + ":" + HexId(product);
    *name = SysLinkName(device + "/driver");
    if (name->empty())
      *name = ids.empty() ? entry : ids;
    else if (!ids.empty())
      *name += " (" + ids + ")";
    return true;
  }
  return false;
}

}   // namespace

int DisplayDescription(char *out) {
  uint32_t major = 0, minor = 0;
  KernelVersion(&major, &minor);
  std::string name;
  if (!(major < 4 ? FirstCard(&name) : FirstMonitor(&name))) return 0;
  CopyDescription(name, out);
  return 1;
}
