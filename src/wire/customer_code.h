// The customer code as a command line takes it, `korvel transmit
// --customer` and `korvel-service call --customer` alike: a CODE that
// starts with the client code "081" is a whole customer code, its customer
// number what follows; any other CODE is the customer number alone. So
// "4711" and "0814711" are the same customer, and a number that itself
// starts with 081 is given whole ("0810815" for the number 0815).
#pragma once
#include <cstring>
#include <string>

#include "wire/protocol.h"

// The customer number in code, which the library puts after the client code.
inline const char *CustomerNumber(const char *code) {
  const size_t client = sizeof kClientCode - 1;
  return std::strncmp(code, kClientCode, client) == 0 ? code + client : code;
}

// The customer code the library's login carries for code: the client code,
// then at most 11 characters of the number up to its first blank, or
// "NO_ID" for none.
inline std::string CustomerCode(const char *code) {
  const std::string number = CustomerNumber(code);
  if (number.empty()) return std::string(kClientCode) + "NO_ID";
  return kClientCode + number.substr(0, 11).substr(0, number.find(' '));
}
