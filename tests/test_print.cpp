// Card printing against a printer that records what it is asked, and files
// and memory that count the card file and its text block: the answers of
// Korvel_Print, the printer entry, the print window and the abort procedure,
// and the page loop, which must give the pages of the plain page rule
// without its cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "korvel.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "print/pages.h"
#include "print/print.h"
#include "tests/page_rule.h"
#include "tests/support.h"

namespace layout {
std::string Show(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}
void PrintTo(const Draw &d, std::ostream *out) {
  *out << '"' << Show(d.piece) << "\" in " << d.rect.right << "x" << d.rect.bottom;
}
}   // namespace layout
using layout::Show;

namespace {

constexpr uint32_t kCommand = 0x0111;   // WM_COMMAND
PrinterDC const kDc = reinterpret_cast<PrinterDC>(0x4DC);
void *const kWindow = reinterpret_cast<void *>(0x77);

// The fake printer's settings and what it saw.
struct FakePrinter {
  std::string entry = "PDF,wineps.drv,CUPS:PDF";
  bool hasEntry = true;
  bool createFails = false;
  bool setupCancelled = false;
  int startDocAnswer = 1;
  int endPageAnswer = 1;    // of every EndPage
  int failingEndPage = 0;   // this EndPage call alone answers -1 (1-based)
  int endPages = 0;
  int endDocAnswer = 1;
  bool allocFails = false;
  bool lockFails = false;
  bool seekFails = false;
  bool readFails = false;
  int horzRes = 1000, vertRes = 600, maxCharWidth = 20;
  bool abortInStartDoc = false;   // the user presses Abort before the job starts
  bool abortInEndPage = false;    // ... or while its pages spool

  std::vector<std::string> calls;
  std::string createdWith;   // driver|device|port
  std::string documentName;
  DialogProcedure dialog = nullptr;
  AbortProcedure abort = nullptr;
  std::deque<std::pair<uint32_t, uintptr_t>> queue;   // messages for the print window
  std::vector<void *> takenFor;
  int openFiles = 0, blocks = 0, locks = 0;
  uint32_t blockSize = 0, readSize = 0;
};
FakePrinter fake;

bool Called(const std::string &name) {
  return std::find(fake.calls.begin(), fake.calls.end(), name) != fake.calls.end();
}

uint32_t FakeDeviceEntry(const char *fallback, char *out, uint32_t size) {
  fake.calls.push_back("DeviceEntry");
  std::snprintf(out, size, "%s", fake.hasEntry ? fake.entry.c_str() : fallback);
  return static_cast<uint32_t>(std::strlen(out));
}
PrinterDC FakeCreateDC(const char *driver, const char *device, const char *port) {
  fake.calls.push_back("CreateDC");
  fake.createdWith = std::string(driver) + "|" + device + "|" + port;
  return fake.createFails ? nullptr : kDc;
}
PrinterDC FakePrintSetup() {
  fake.calls.push_back("PrintSetup");
  return fake.setupCancelled ? nullptr : kDc;
}
int FakeDeleteDC(PrinterDC) {
  fake.calls.push_back("DeleteDC");
  return 1;
}
void *FakeCreatePrintWindow(DialogProcedure procedure) {
  fake.calls.push_back("CreatePrintWindow");
  fake.dialog = procedure;
  return kWindow;
}
void FakeDestroyPrintWindow(void *) { fake.calls.push_back("DestroyPrintWindow"); }
int FakeTakeMessage(void *printWindow) {
  fake.takenFor.push_back(printWindow);
  if (fake.queue.empty()) return 0;
  auto [message, wParam] = fake.queue.front();
  fake.queue.pop_front();
  fake.dialog(message, wParam, 0);
  return 1;
}
int FakeSetAbortProc(PrinterDC, AbortProcedure procedure) {
  fake.calls.push_back("SetAbortProc");
  fake.abort = procedure;
  return 1;
}
// As under Wine, the abort procedure runs inside StartDoc, and the job does
// not start when it answers 0.
int FakeStartDoc(PrinterDC dc, const char *name) {
  fake.calls.push_back("StartDoc");
  fake.documentName = name;
  if (fake.abortInStartDoc) fake.queue.push_back({kCommand, 100});
  if (fake.abort && !fake.abort(dc, 0)) return -1;
  return fake.startDocAnswer;
}
int FakeStartPage(PrinterDC dc) {
  fake.calls.push_back("StartPage");
  return layout::StartPage(dc);
}
// A cancelled job fails its page calls.
int FakeEndPage(PrinterDC dc) {
  fake.calls.push_back("EndPage");
  if (fake.abortInEndPage) fake.queue.push_back({kCommand, 100});
  if (fake.abort && !fake.abort(dc, 0)) return -1;
  return ++fake.endPages == fake.failingEndPage ? -1 : fake.endPageAnswer;
}
int FakeEndDoc(PrinterDC) {
  fake.calls.push_back("EndDoc");
  return fake.endDocAnswer;
}
int FakeDeviceCaps(PrinterDC, int index) {
  return index == kHorzRes ? fake.horzRes : index == kVertRes ? fake.vertRes : 0;
}
int FakeMaxCharWidth(PrinterDC) { return fake.maxCharWidth; }
int FakeDrawText(PrinterDC dc, const char *text, int length, TextRect *rect, uint32_t format) {
  if (format == kDrawFlags) fake.calls.push_back("Draw");
  return layout::DrawText(dc, text, length, rect, format);
}

const PrinterSeam kFakeSeam = {
    FakeDeviceEntry, FakeCreateDC,     FakePrintSetup, FakeDeleteDC,  FakeCreatePrintWindow, FakeDestroyPrintWindow,
    FakeTakeMessage, FakeSetAbortProc, FakeStartDoc,   FakeStartPage, FakeEndPage,           FakeEndDoc,
    FakeDeviceCaps,  FakeMaxCharWidth, FakeDrawText,
};

// The card file and its text block, counted so that every open is closed
// and every block unlocked and released.
FileHandle FakeOpenFile(const char *path) {
  FILE *file = std::fopen(path, "rb");
  if (!file) return kNoFile;
  ++fake.openFiles;
  return reinterpret_cast<FileHandle>(file);
}
FILE *F(FileHandle file) { return reinterpret_cast<FILE *>(file); }
int32_t FakeSeek(FileHandle file, int32_t offset, int origin) {
  if (fake.seekFails && origin == 2) return -1;
  std::fseek(F(file), offset, origin);
  return static_cast<int32_t>(std::ftell(F(file)));
}
uint32_t FakeRead(FileHandle file, void *buffer, uint32_t size) {
  fake.readSize = size;
  if (fake.readFails) return 0xFFFFFFFF;
  return static_cast<uint32_t>(std::fread(buffer, 1, size, F(file)));
}
void FakeClose(FileHandle file) {
  --fake.openFiles;
  std::fclose(F(file));
}
void *FakeAllocMovable(uint32_t size) {
  if (fake.allocFails) return nullptr;
  ++fake.blocks;
  fake.blockSize = size;
  return new char[size]();
}
void *FakeLockMovable(void *block) {
  if (fake.lockFails) return nullptr;
  ++fake.locks;
  return block;
}
void FakeUnlockMovable(void *) { --fake.locks; }
void FakeFreeMovable(void *block) {
  --fake.blocks;
  delete[] static_cast<char *>(block);
}

const FilesSeam kFakeFiles = {FakeOpenFile, FakeSeek, FakeRead, FakeClose};
// The process heap stays the system's: printing takes nothing from it.
const MemorySeam kFakeMemory = {
    [](size_t size) { return SystemMemory().Alloc(size); },
    [](void *block) { SystemMemory().Free(block); },
    FakeAllocMovable,
    FakeLockMovable,
    FakeUnlockMovable,
    FakeFreeMovable,
};

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakePrinter();
    layout::Reset();
    layout::pages.clear();   // Korvel_Print starts the first page itself
    UsePrinter(&kFakeSeam);
    UseFiles(&kFakeFiles);
    UseMemory(&kFakeMemory);
  }
  void TearDown() override {
    UsePrinter(nullptr);
    UseFiles(nullptr);
    UseMemory(nullptr);
    EXPECT_EQ(fake.openFiles, 0) << "the card file is closed";
    EXPECT_EQ(fake.blocks, 0) << "the text block is released";
    EXPECT_EQ(fake.locks, 0) << "the text block is unlocked";
  }
  std::string Card(const std::string &text) {
    std::string path = TempPath("card.txt");
    WriteFileText(path, text);
    return path;
  }
};

// Every way a print ends, with the calls the printer saw after the entry.
TEST_F(PrintTest, Answers) {
  const std::vector<std::string> printed = {
      "CreatePrintWindow", "SetAbortProc", "StartDoc", "StartPage",         "Draw",
      "EndPage",           "EndDoc",       "DeleteDC", "DestroyPrintWindow"};
  const std::vector<std::string> emptyPage = {"CreatePrintWindow", "SetAbortProc", "StartDoc", "StartPage",
                                              "EndPage",           "EndDoc",       "DeleteDC", "DestroyPrintWindow"};
  const std::vector<std::string> notStarted = {"CreatePrintWindow", "SetAbortProc", "StartDoc", "DeleteDC",
                                               "DestroyPrintWindow"};
  const std::vector<std::string> noPrinter = {};
  const struct Case {
    const char *what;
    void (*setup)(FakePrinter &);
    bool missingFile;
    int32_t answer;
    const std::vector<std::string> &calls;
  } cases[] = {
      {"printed", [](FakePrinter &) {}, false, 0, printed},
      {"missing file, after an empty page", [](FakePrinter &) {}, true, 101, emptyPage},
      {"length not found", [](FakePrinter &f) { f.seekFails = true; }, false, 101, emptyPage},
      {"read failed", [](FakePrinter &f) { f.readFails = true; }, false, 101, emptyPage},
      {"no memory block", [](FakePrinter &f) { f.allocFails = true; }, false, 105, emptyPage},
      {"the block cannot be locked", [](FakePrinter &f) { f.lockFails = true; }, false, 105, emptyPage},
      {"ending the page failed", [](FakePrinter &f) { f.endPageAnswer = -1; }, false, 114, printed},
      {"ending the document failed", [](FakePrinter &f) { f.endDocAnswer = -1; }, false, 114, printed},
      {"both end calls failed, no file", [](FakePrinter &f) { f.endPageAnswer = f.endDocAnswer = -1; }, true, 114,
       emptyPage},
      {"job not started", [](FakePrinter &f) { f.startDocAnswer = -1; }, false, -1, notStarted},
      {"job not started, other error", [](FakePrinter &f) { f.startDocAnswer = -5; }, false, -5, notStarted},
      {"job not started with 0, which would read as success", [](FakePrinter &f) { f.startDocAnswer = 0; }, false, -1,
       notStarted},
      {"abort", [](FakePrinter &f) { f.abortInStartDoc = true; }, false, 110, notStarted},
      {"abort wins over a start error",
       [](FakePrinter &f) {
         f.abortInStartDoc = true;
         f.startDocAnswer = -5;
       },
       false, 110, notStarted},
      {"no entry", [](FakePrinter &f) { f.hasEntry = false; }, false, 112, noPrinter},
      {"entry of commas only", [](FakePrinter &f) { f.entry = ",,,"; }, false, 112, noPrinter},
      {"device context not created", [](FakePrinter &f) { f.createFails = true; }, false, 112, noPrinter},
  };
  for (const Case &c : cases) {
    SetUp();
    c.setup(fake);
    std::string file = c.missingFile ? TempPath("absent.txt") : Card("Name: A. User\r\n");
    EXPECT_EQ(Korvel_Print(file.c_str(), 0), c.answer) << c.what;
    std::vector<std::string> after(fake.calls.begin() + 1, fake.calls.end());
    after.erase(std::remove(after.begin(), after.end(), "CreateDC"), after.end());
    EXPECT_EQ(after, c.calls) << c.what;
    EXPECT_EQ(PrintWindow, nullptr) << c.what;
    TearDown();
  }
}

// Abort pressed while the pages spool: the abort procedure sees it at its
// next call and cancels the job; the answer is 110 over whatever the
// printing gave.
TEST_F(PrintTest, AbortWinsOverEveryOtherAnswer) {
  const struct {
    const char *what;
    void (*setup)(FakePrinter &);
    bool missingFile;
  } cases[] = {
      {"printed", [](FakePrinter &) {}, false},
      {"missing file", [](FakePrinter &) {}, true},
      {"no memory block", [](FakePrinter &f) { f.allocFails = true; }, false},
      {"end calls failed", [](FakePrinter &f) { f.endDocAnswer = -1; }, false},
  };
  for (const auto &c : cases) {
    SetUp();
    c.setup(fake);
    fake.abortInEndPage = true;
    std::string file = c.missingFile ? TempPath("absent.txt") : Card("line\r\n");
    EXPECT_EQ(Korvel_Print(file.c_str(), 0), 110) << c.what;
    EXPECT_TRUE(Called("EndDoc")) << c.what;
    TearDown();
  }
}

// The page changes within the card are not looked at; the end of the last
// page is.
TEST_F(PrintTest, OnlyTheLastPagesEndCounts) {
  fake.vertRes = 20;   // two rows a page
  std::string file = Card("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
  fake.failingEndPage = 1;
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 0);
  EXPECT_EQ(layout::pages.size(), 4u) << "one two | (empty) three | (empty) four | (empty) five (empty)";
  fake = FakePrinter();
  fake.vertRes = 20;
  fake.failingEndPage = 4;
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 114);
}

TEST_F(PrintTest, TheFlagIsClearedOnlyOncePrinterIsChosen) {
  std::string file = Card("x");
  PrintAbortFlag = 1;
  fake.hasEntry = false;
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 112) << "no printer: the last Abort is not looked at";
  fake.hasEntry = true;
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 0);
}

TEST_F(PrintTest, TheDeviceEntry) {
  const struct {
    const char *entry;
    const char *created;   // driver|device|port, or null for no printer
  } cases[] = {
      {"PDF,wineps.drv,CUPS:PDF", "wineps.drv|PDF|CUPS:PDF"},
      {"Office Laser 4,laser drv,LPT1:", "laser|Office Laser 4|drv"},
      {"Office Laser 4,laser,LPT1: spare", "laser|Office Laser 4|LPT1:"},
      {"HP LaserJet, HPPCL5 , LPT1:", "HPPCL5|HP LaserJet|LPT1:"},
      {",,Desk Jet,,DJ,,,COM2:", "DJ|Desk Jet|COM2:"},
      {"Trailing ,drv,port", "drv|Trailing |port"},
      {"Name,drv,port,extra,fields", "drv|Name|port"},
      {"Name,drv", nullptr},
      {"Name,drv,", nullptr},
      {"Name,drv,   ", nullptr},
      {"Name", nullptr},
      {"Name,,,", nullptr},
      {",,,", nullptr},
      {"", nullptr},
      {" ,drv,port", "drv| |port"},
  };
  std::string file = Card("x");
  for (const auto &c : cases) {
    fake = FakePrinter();
    fake.entry = c.entry;
    EXPECT_EQ(Korvel_Print(file.c_str(), 0), c.created ? 0 : 112) << c.entry;
    EXPECT_EQ(Called("CreateDC"), c.created != nullptr) << c.entry;
    if (c.created) {
      EXPECT_EQ(fake.createdWith, c.created) << c.entry;
    }
    EXPECT_FALSE(c.created == nullptr && Called("CreatePrintWindow")) << "no window without a printer: " << c.entry;
  }
  fake = FakePrinter();
  fake.entry = std::string(100, 'n') + ",drv,port";
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 112) << "an entry is cut at 79 characters";
  EXPECT_EQ(std::strlen(PrinterEntry), 79u);
}

TEST_F(PrintTest, AskingShowsPrintSetupInsteadOfReadingTheEntry) {
  std::string file = Card("x");
  EXPECT_EQ(Korvel_Print(file.c_str(), 7), 0);
  EXPECT_TRUE(Called("PrintSetup"));
  EXPECT_FALSE(Called("DeviceEntry"));
  fake = FakePrinter();
  fake.setupCancelled = true;
  EXPECT_EQ(Korvel_Print(file.c_str(), 1), 112);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"PrintSetup"}) << "cancelled: nothing else happens";
}

TEST_F(PrintTest, TheDocumentIsNamedAfterTheFileAsGiven) {
  std::string file = Card("x");
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 0);
  EXPECT_EQ(fake.documentName, file);
}

TEST_F(PrintTest, TheBlockHoldsTheFileAndTenBytesMoreAndTheReadAsksForFour) {
  std::string file = Card("0123456789");
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 0);
  EXPECT_EQ(fake.blockSize, 20u);
  EXPECT_EQ(fake.readSize, 14u);
}

TEST_F(PrintTest, TheTextEndsAtItsFirstNul) {
  std::string file = Card(std::string("Name\r\nPhone\0Secret\r\n", 20));
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 0);
  ASSERT_EQ(layout::pages.size(), 1u);
  EXPECT_EQ(layout::pages[0][0].piece, "Name\r\nPhone");
}

TEST_F(PrintTest, AnEmptyFilePrintsOneEmptyPage) {
  std::string file = Card("");
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 0);
  ASSERT_EQ(layout::pages.size(), 1u);
  ASSERT_EQ(layout::pages[0].size(), 1u);
  EXPECT_EQ(layout::pages[0][0].piece, "");
}

// The text rectangle: the page's full height, the width less four of the
// widest characters; measured and drawn with the card's layout flags.
TEST_F(PrintTest, ThePageGeometryComesFromTheDevice) {
  fake.horzRes = 500, fake.vertRes = 30, fake.maxCharWidth = 25;
  std::string file = Card("one two three four five six seven eight nine ten");
  EXPECT_EQ(Korvel_Print(file.c_str(), 0), 0);
  EXPECT_EQ(layout::wrongFlags, 0);
  ASSERT_EQ(layout::pages.size(), 1u);
  const layout::Draw &d = layout::pages[0][0];
  EXPECT_EQ(d.rect.bottom, 20) << "two rows of 400 units";
  EXPECT_LE(d.rect.right, 400);
  EXPECT_GT(d.rect.right, 300);
}

TEST(PrintDialogProcTest, OnlyTheAbortButtonsCommandSetsTheFlag) {
  const struct {
    uint32_t message;
    uintptr_t wParam;
    int handled;
  } cases[] = {
      {kCommand, 100, 1}, {kCommand, 100 | (1u << 16), 0},   // another notification of the button
      {kCommand, 1, 0},                                      // IDOK
      {kCommand, 2, 0},                                      // IDCANCEL
      {kCommand, 101, 0}, {0x0110, 100, 0},                  // WM_INITDIALOG
      {0x0010, 100, 0},                                      // WM_CLOSE
      {0x0100, 100, 0},                                      // WM_KEYDOWN
  };
  for (const auto &c : cases) {
    PrintAbortFlag = 0;
    EXPECT_EQ(PrintDialogProc(c.message, c.wParam, 0), c.handled) << c.message << " " << c.wParam;
    EXPECT_EQ(PrintAbortFlag, c.handled) << c.message << " " << c.wParam;
  }
}

TEST_F(PrintTest, TheAbortProcedureKeepsMessagesFlowingUntilAbort) {
  fake.dialog = PrintDialogProc;
  PrintWindow = kWindow;
  PrintAbortFlag = 0;
  fake.queue = {{0x000F, 0}, {0x0113, 1}, {0x0100, 'A'}};
  EXPECT_EQ(PrintAbortProc(kDc, 0), 1);
  EXPECT_TRUE(fake.queue.empty()) << "every queued message taken";
  EXPECT_EQ(fake.takenFor, std::vector<void *>(4, kWindow)) << "handed to the print window";

  fake.queue = {{0x000F, 0}, {kCommand, 100}, {0x0113, 1}};
  EXPECT_EQ(PrintAbortProc(kDc, 0), 0);
  EXPECT_EQ(fake.queue.size(), 1u) << "no message taken after Abort";
  fake.takenFor.clear();
  EXPECT_EQ(PrintAbortProc(kDc, 0), 0);
  EXPECT_TRUE(fake.takenFor.empty()) << "once aborted it answers 0 at once";
  PrintWindow = nullptr;
}

// The page loop against the plain rule over a corpus. Pages, drawn pieces
// and the rectangles drawn with must all be the same; where the rule never
// ends, the pages before that point.
struct Layout {
  std::vector<std::vector<layout::Draw>> pages;
  bool ended;
};

const PrinterSeam kLayoutSeam = layout::Seam();

Layout Ours(const std::string &text, int pageHeight, int right) {
  layout::Reset();
  UsePrinter(&kLayoutSeam);
  PrintPages(kDc, text.c_str(), pageHeight, right);
  UsePrinter(nullptr);
  return {layout::pages, true};
}

Layout Rule(const std::string &text, int pageHeight, int right, bool holdWidth) {
  layout::Reset();
  UsePrinter(&kLayoutSeam);
  bool ended = layout::RulePages(kDc, text.c_str(), pageHeight, right, holdWidth);
  UsePrinter(nullptr);
  if (!ended) layout::pages.pop_back();   // started, never drawn
  return {layout::pages, ended};
}

// Compares ours with the rule on every page height from less than a row to
// all the rows; answers how many of those the rule finished. Where a word is
// wider than the line, ours is the rule with its rectangle held to the line.
int ExpectSamePages(const std::string &text, int right) {
  int extent = 0;
  int rows = layout::Rows(text.c_str(), static_cast<int>(std::strlen(text.c_str())), right, extent);
  bool holdWidth = extent > right;
  int finished = 0;
  for (int height = layout::kLineHeight / 2; height <= (rows + 1) * layout::kLineHeight; height += 5) {
    Layout ours = Ours(text, height, right), rule = Rule(text, height, right, holdWidth);
    finished += rule.ended;
    std::vector<std::vector<layout::Draw>> head(ours.pages.begin(),
                                                ours.pages.begin() + std::min(ours.pages.size(), rule.pages.size()));
    EXPECT_EQ(head, rule.pages) << "page height " << height << ", width " << right << ": " << Show(text);
    if (rule.ended) {
      EXPECT_EQ(ours.pages.size(), rule.pages.size());
    }
  }
  return finished;
}

bool HasWordWiderThan(const std::string &text, int right) {
  int extent = 0;
  layout::Rows(text.c_str(), static_cast<int>(text.size()), right, extent);
  return extent > right;
}

const char *const kCorpus[] = {
    "",
    "one line",
    "one line\r\n",
    "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\n",
    "Name: A. User\r\nCompany: Tools & Dies Ltd.\r\nStreet: 1 Long Road\r\n",
    "\r\n\r\n\r\nafter three empty lines\r\n",
    "top\r\n\r\n\r\n\r\n\r\n\r\nbottom\r\n\r\n\r\n",
    "cr only\rline two\rline three\r\r\rafter empty\r",
    "lf only\nline two\nline three\n\n\nafter empty\n",
    "mixed\r\ncr\rlf\n\n\r\r\nend",
    "\tName:\tA. User\r\n\tPhone:\t\t555 0100\r\nCol1\tCol2\tCol3\tCol4\tCol5\tCol6\r\n",
    "a long line of many words that wraps at the right edge of the page into rows\r\nshort\r\n"
    "another long line of many many words that wraps at the right edge into rows\r\nend",
    "&Abort && more &&& prefixes\r\n&\r\n",
    "WWWW MMMM iiii llll .... WWWW MMMM iiii llll\r\nW\r\nM i l\r\n",
    "ends without a break",
    "\r\n",
    "\n\r\n\r",
    "   \r\n\t\r\n  leading blanks\r\ntrailing blanks    \r\n",
};

TEST(PageLoopTest, SamePagesAsTheRule) {
  for (const char *text : kCorpus)
    for (int right : {150, 400, 1000}) {
      EXPECT_FALSE(HasWordWiderThan(text, right)) << Show(text) << " at " << right;
      ExpectSamePages(text, right);
    }
}

TEST(PageLoopTest, TheTextEndsAtANul) {
  std::string text("first\r\nsecond\0third\r\n", 21);
  for (int height : {10, 20, 100}) {
    Layout ours = Ours(text, height, 400);
    std::string printed;
    for (const auto &page : ours.pages) printed += page[0].piece;
    EXPECT_EQ(printed, "first\r\nsecond") << height;
  }
}

std::string RandomCard(std::mt19937 &random, int lines) {
  static const char *const words[] = {"a",    "to",         "the", "Name:", "&", "MMW", "illi", "registration",
                                      "1999", "Tools&Dies", "x.y", "\t",    "  "};
  static const char *const breaks[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\r\n\r\n", "\r\n\r\n\r\n"};
  std::string text;
  for (int i = 0; i < lines; ++i) {
    int count = std::uniform_int_distribution<int>(0, 14)(random);
    for (int w = 0; w < count; ++w) {
      if (w) text += ' ';
      text += words[std::uniform_int_distribution<int>(0, 12)(random)];
    }
    if (i + 1 < lines || random() % 2) text += breaks[std::uniform_int_distribution<int>(0, 6)(random)];
  }
  return text;
}

TEST(PageLoopTest, SamePagesAsTheRuleOnRandomCards) {
  std::mt19937 random(1994);
  int finished = 0, plain = 0;
  for (int n = 0; n < 60; ++n) {
    std::string text = RandomCard(random, std::uniform_int_distribution<int>(1, 30)(random));
    int right = std::uniform_int_distribution<int>(200, 900)(random);
    plain += !HasWordWiderThan(text, right);
    finished += ExpectSamePages(text, right);
  }
  EXPECT_GT(plain, 40) << "most cards have no word wider than the line";
  EXPECT_GT(finished, 1000) << "the rule finished on most of the corpus";
}

// A word wider than the line widens the rule's rectangle, and the rule then
// lays out the rest of the page to that width; ours keeps every row to the
// line's width, which is the rule with its rectangle held to that width.
TEST(PageLoopTest, AWordWiderThanTheLineDoesNotWidenThePage) {
  const std::string text =
      "a few short words here\r\nand here too\r\nThisWordIsWiderThanTheWholeLine\r\nmore words after it\r\nend";
  const int right = 100;
  ASSERT_TRUE(HasWordWiderThan(text, right));
  EXPECT_GT(ExpectSamePages(text, right), 0);
  std::mt19937 random(7);
  for (int n = 0; n < 20; ++n) {
    std::string card = RandomCard(random, 12);
    card.insert(card.size() / 2, " WWWWWWWWWWWWWWWWWWWWWWWWWWWW ");
    ASSERT_TRUE(HasWordWiderThan(card, 300));
    ExpectSamePages(card, 300);
  }

  Layout ours = Ours(text, 1000, right);
  ASSERT_EQ(ours.pages.size(), 1u);
  EXPECT_EQ(ours.pages[0][0].rect.right, right);
  Layout rule = Rule(text, 1000, right, false);
  EXPECT_GT(rule.pages[0][0].rect.right, right) << "the rule draws its page wider than the line";
}

// A file line taller than a page on its own: each page takes what fits of
// it, at least one character, and the print goes on to the end.
TEST(PageLoopTest, ALineTallerThanThePageIsSplitAndThePrintEnds) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  const struct {
    std::string text;
    int height;
  } cases[] = {
      {words, 30},
      {"before\r\n" + words + "\r\nafter\r\n", 30},
      {"\r\n\r\n" + words, 30},   // after the line breaks at the top of a page
      {"\r\n\r\n\r\n\r\n", 15},
      {words, 5},   // less than one row a page: a character a page
      {"x", 5},
  };
  for (const auto &c : cases) {
    Layout ours = Ours(c.text, c.height, 200);
    std::string printed;
    for (const auto &page : ours.pages) {
      ASSERT_EQ(page.size(), 1u);
      EXPECT_FALSE(page[0].piece.empty()) << Show(c.text);
      if (page[0].piece.size() > 1) {
        EXPECT_LE(page[0].rect.bottom, c.height) << Show(page[0].piece);
      }
      printed += page[0].piece;
    }
    EXPECT_EQ(printed, c.text);
  }
}

// Pages of full rows: the search gives the rule's pages with a few
// measurements a page, never the whole rest of a long card.
TEST(PageLoopTest, MeasuresAFewPiecesAPage) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  Layout ours = Ours(text, 600, 700);
  size_t pages = ours.pages.size();
  EXPECT_EQ(pages, 51u) << "60 rows a page, the later ones opened by an empty row";
  EXPECT_LT(layout::measurements, static_cast<long>(4 * pages + 20));
  EXPECT_LT(layout::measuredChars, static_cast<long long>(4 * text.size()));
}

}   // namespace
