// Helpers shared by the tests: a heap that counts and can fail, recorded
// status reports, and temporary files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korvel.h"

// Puts a counting heap in place for the lifetime of the object. failAt n makes
// the n-th allocation from now (1-based) fail; 0 never.
struct HeapProbe {
  HeapProbe();
  ~HeapProbe();
  void FailAt(int n);
  int Outstanding() const;   // allocations not yet released
  int Allocations() const;
};

// What the status callback received: texts in text mode, numbers otherwise.
struct Reports {
  std::vector<std::string> texts;
  std::vector<intptr_t> codes;
  std::vector<intptr_t> addresses;
};
extern Reports reports;
void KORVEL_STDCALL RecordText(intptr_t report);
void KORVEL_STDCALL RecordCode(intptr_t report);

// A fresh file name in a temporary folder of this test run.
std::string TempPath(const std::string &name);
std::string ReadFileText(const std::string &path);
void WriteFileText(const std::string &path, const std::string &text);
