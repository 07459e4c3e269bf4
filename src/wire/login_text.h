// The login text, as the library writes it and the service reads it: the
// login line, a blank, the line's CRC-32 in lowercase hexadecimal without
// leading zeros (the key that masks every block), and a line feed. The
// login line is the customer code, then each field after its mark: the
// protocol number, the block size, and the version in parentheses,
// "0814711!2#1024$(1.6)". The service answers kLoginOk, or NAK.
//
// The formats are those of FormatText, which the library writes with, and
// of snprintf alike.
#pragma once

inline constexpr char kProtocolMark = '!';
inline constexpr char kBlockSizeMark = '#';
inline constexpr char kVersionMark = '$';
// The customer code, the protocol mark and number, the block size mark and
// size, the version mark and the version.
inline constexpr char kLoginLineFormat[] = "%s%c%d%c%d%c(%s)";
inline constexpr char kLoginCrcFormat[] = "%x";         // the CRC-32 of the login line, as its text
inline constexpr char kLoginTextFormat[] = "%s %s\n";   // the login line and its CRC text

inline constexpr char kLoginOk[] = "Login OK #";
