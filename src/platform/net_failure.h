// Why a connection across the network seam failed, where its caller tells
// its user apart. A header of its own, for the Windows TLS code, which
// cannot see the seam.
#pragma once

enum class NetFailure {
  kUnreachable,   // no way to the service: the name, the network, a refusal, a break
  kNotPinned,     // TLS: the certificate is not the one the fingerprint names
  kUntrusted,     // TLS: the certificate is from no trusted authority
  kOtherName,     // TLS: the certificate is for another name than the one dialled
  kOutOfDate,     // TLS: the certificate has expired, or is not valid yet
};
