// The Linux printer backend through its seam: the card text's conversion,
// the print window's stand-in and the chooser, and, on the private print
// system of tests/interop/cups.sh (KORVEL_PDF_DIR set), the default
// destination, the layout rules, real jobs and their cancelling. Without that print system
// the CUPS cases skip; the cups_printer test runs them under it.
#include <cairo-pdf.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvel.h"
#include "platform/posix/print_dc.h"
#include "platform/printer.h"
#include "tests/support.h"

namespace {

TEST(CardTextTest, EightBitTextBecomesUtf8ByteByByte) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"A &\t\r\n", "A &\t\r\n"},
      {"\xe9", "\xc3\xa9"},       // é, Latin-1
      {"\x80", "\xe2\x82\xac"},   // the euro sign of Windows-1252
      {"\x93x\x94", "\xe2\x80\x9cx\xe2\x80\x9d"},
      {"\x81", "\xc2\x81"},   // unassigned: stays a C1 control
      {"\xff", "\xc3\xbf"},
  };
  for (const Case &c : cases) {
    std::string out;
    AppendCardText(&out, c.in, static_cast<int>(std::strlen(c.in)));
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// RecordDialog is a plain function with no context argument, so what it was told is kept in
// globals. The test zeroes the count before it starts.
int dialogCalls = 0;
uint32_t dialogMessage = 0;
uintptr_t dialogParam = 0;
int RecordDialog(uint32_t message, uintptr_t wParam, intptr_t) {
  ++dialogCalls;
  dialogMessage = message;
  dialogParam = wParam;
  return 1;
}

// The count goes 0, 1, 1: an abort reaches the dialog procedure just while the print window
// exists, so destroying the window must also end the abort's route to it.
TEST(PrintWindowTest, AbortPrintPressesTheAbortButtonOfTheRunningPrint) {
  dialogCalls = 0;
  Korvel_AbortPrint();   // no print running: nothing to press
  EXPECT_EQ(dialogCalls, 0);
  void *window = SystemPrinter().CreatePrintWindow(RecordDialog);
  ASSERT_NE(window, nullptr);
  Korvel_AbortPrint();
  EXPECT_EQ(dialogCalls, 1);
  EXPECT_EQ(dialogMessage, 0x111u);
  EXPECT_EQ(dialogParam, 100u);
  SystemPrinter().DestroyPrintWindow(window);
  Korvel_AbortPrint();
  EXPECT_EQ(dialogCalls, 1);
}

int pumped = 0;
void CountPump() { ++pumped; }

// The answer is 0 with or without a pump. Passing nullptr removes the hook, which the count
// staying at 1 proves, and leaves none set for later tests.
TEST(PrintWindowTest, TakingAMessageRunsTheHostsPump) {
  pumped = 0;
  Korvel_SetMessagePump(CountPump);
  EXPECT_EQ(SystemPrinter().TakeMessage(nullptr), 0);
  EXPECT_EQ(pumped, 1);
  Korvel_SetMessagePump(nullptr);
  EXPECT_EQ(SystemPrinter().TakeMessage(nullptr), 0);
  EXPECT_EQ(pumped, 1);
}

// The rest needs the print system of cups.sh: its printer "PDF" is the default.
bool HavePrintSystem() { return std::getenv("KORVEL_PDF_DIR") != nullptr; }

class CupsPrinterTest : public ::testing::Test {
 protected:
  // A skip here leaves dc null, and TearDown still runs, hence its check before deleting.
  void SetUp() override {
    if (!HavePrintSystem()) GTEST_SKIP() << "run under tests/interop/cups.sh";
    dc = SystemPrinter().CreateDC("cups", "PDF", "CUPS:PDF");
    ASSERT_NE(dc, nullptr);
    // The width is far too large to wrap, so the height returned is that of one line. The same
    // call narrows rect.right to the one character, so charWidth has to be read before another
    // Measure overwrites rect.
    lineHeight = Measure("x", 100000);
    charWidth = rect.right;
  }
  void TearDown() override {
    if (dc) SystemPrinter().DeleteDC(dc);
    Korvel_SetPrinterChooser(nullptr);
  }
  // Returns the text's height and leaves the fitted rectangle in the member rect, where the tests
  // read the right and bottom edges. Each call starts again from a rectangle of no height.
  int Measure(const std::string &text, int width) {
    rect = {0, 0, width, 0};
    return SystemPrinter().DrawText(dc, text.data(), static_cast<int>(text.size()), &rect, kMeasureFlags);
  }

  PrinterDC dc = nullptr;
  TextRect rect{};
  int charWidth = 0, lineHeight = 0;
};

TEST_F(CupsPrinterTest, TheDefaultDestinationIsTheDeviceEntry) {
  char entry[80];
  uint32_t length = SystemPrinter().DeviceEntry(",,,", entry, sizeof entry);
  EXPECT_STREQ(entry, "PDF,cups,CUPS:PDF");
  EXPECT_EQ(length, std::strlen(entry));
  char small[8];
  // A short buffer gets a cut but terminated string, and the result counts what was stored: 8
  // bytes hold 7 characters and the terminator, out of an entry of 17.
  EXPECT_EQ(SystemPrinter().DeviceEntry(",,,", small, sizeof small), 7u);
  EXPECT_STREQ(small, "PDF,cup");
}

TEST_F(CupsPrinterTest, ADeviceContextOnlyForADestinationThatExists) {
  EXPECT_EQ(SystemPrinter().CreateDC("cups", "NoSuchPrinter", "CUPS:NoSuchPrinter"), nullptr);
  EXPECT_EQ(SystemPrinter().CreateDC("cups", "", ""), nullptr);
  // The printable area of a real page at 600 units an inch, a 12-point font.
  int width = SystemPrinter().DeviceCaps(dc, kHorzRes), height = SystemPrinter().DeviceCaps(dc, kVertRes);
  EXPECT_GT(width, 4 * 600);
  EXPECT_LT(width, 9 * 600);
  EXPECT_GT(height, 9 * 600);
  EXPECT_LT(height, 12 * 600);
  // The widest character is the measured one to within a unit, as in a font of fixed pitch; the
  // column sums in the tests below rely on that.
  int maxChar = SystemPrinter().MaxCharWidth(dc);
  EXPECT_GE(maxChar, charWidth);
  EXPECT_LE(maxChar, charWidth + 1);
  EXPECT_GT(lineHeight, 90);   // 12 points are 100 units
  EXPECT_LT(lineHeight, 150);
}

TEST_F(CupsPrinterTest, LinesBreakOnlyAtTheFilesLineBreaks) {
  struct Case {
    const char *text;
    int lines;
  } cases[] = {
      {"a", 1},         {"a\r\nb", 2}, {"a\rb", 2},  {"a\nb", 2},       {"a\n\rb", 3},  {"a\r\n", 1},
      {"a\r\n\r\n", 2}, {"\r\n", 1},   {"\r\nb", 2}, {"a\r\n\r\nb", 3}, {"a\fb\vc", 1}, {"", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Measure(c.text, 100000), c.lines * lineHeight) << c.text;
    EXPECT_EQ(rect.bottom, c.lines * lineHeight) << c.text;
  }
}

TEST_F(CupsPrinterTest, TabsExpandAndNothingIsMarkupOrAPrefix) {
  struct Case {
    const char *text;
    int columns;
  } cases[] = {
      {"a\tb", 9}, {"\tb", 9},      {"abcdefgh\tb", 17}, {"&x", 2},
      {"a&&b", 4}, {"<b>x</b>", 8}, {"x&amp;", 6},       {"\xe9\x80", 2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Measure(c.text, 100000), lineHeight) << c.text;
    EXPECT_NEAR(rect.right, c.columns * charWidth, c.columns) << c.text;
  }
}

TEST_F(CupsPrinterTest, WrapsAtWordsWithinTheWidthAndBreaksALongWord) {
  // Room for ten characters and a little over. "aaaa bbbb" takes nine, so cccc wraps; 25 letters
  // without a space split into 10, 10 and 5.
  int width = 10 * charWidth + 5;
  EXPECT_EQ(Measure("aaaa bbbb cccc", width), 2 * lineHeight);
  EXPECT_LE(rect.right, width);
  EXPECT_EQ(Measure(std::string(25, 'a'), width), 3 * lineHeight);
  EXPECT_EQ(Measure("short\r\n" + std::string(25, 'a') + "\r\nend", width), 5 * lineHeight);
  // The widest line sets the right edge.
  Measure("ab\r\nabcd\r\nabc", 100000);
  EXPECT_NEAR(rect.right, 4 * charWidth, 4);
}

// The page loop draws a page in the rectangle its measurement left: drawn
// there, and measured again there, the text must take the same lines.
TEST_F(CupsPrinterTest, APieceDrawnWhereItWasMeasuredTakesTheSameLines) {
  int width = 30 * charWidth;
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + (i % 7 ? " " : "  ");
  const std::string cases[] = {
      words,
      "a\tb\tc\r\n\r\n" + words + "\r\nend",
      std::string(100, 'x') + " y",
      "one\rtwo\nthree\r\n\r\n",
      "trailing spaces at a wrap:" + std::string(40, ' ') + "next",
  };
  for (const std::string &text : cases) {
    int measured = Measure(text, width);
    TextRect chosen = rect;
    EXPECT_EQ(Measure(text, chosen.right), measured) << text;
    TextRect draw = chosen;
    EXPECT_EQ(SystemPrinter().DrawText(dc, text.data(), static_cast<int>(text.size()), &draw, kDrawFlags), measured)
        << text;
  }
}

cairo_status_t CollectPdf(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The PDF of one page that draw puts on the printer's cairo context.
template <typename Draw>
std::string PagePdf(CupsPrinter *printer, Draw draw) {
  std::string pdf;
  cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(CollectPdf, &pdf, 612, 792);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2000-01-01T00:00:00Z");
  printer->cr = cairo_create(surface);
  draw();
  cairo_destroy(printer->cr);
  printer->cr = nullptr;
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

// How a page has always been drawn: the piece in one layout, in the width of
// the rectangle, row by row.
void DrawInOneLayout(CupsPrinter *printer, std::string text, const TextRect &rect) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string utf8;
  AppendCardText(&utf8, text.data(), static_cast<int>(text.size()));
  PangoLayout *layout = pango_layout_new(printer->context);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int width = rect.right - rect.left;
  pango_layout_set_width(layout, width > 0 ? width * PANGO_SCALE : -1);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  cairo_translate(printer->cr, printer->originX, printer->originY);
  cairo_scale(printer->cr, 72 / kUnitsPerInch, 72 / kUnitsPerInch);
  PangoLayoutIter *line = pango_layout_get_iter(layout);
  int y = rect.top;
  do {
    cairo_move_to(printer->cr, rect.left, y + printer->baseline);
    pango_cairo_show_layout_line(printer->cr, pango_layout_iter_get_line_readonly(line));
    y += printer->lineHeight;
  } while (pango_layout_iter_next_line(line));
  pango_layout_iter_free(line);
  g_object_unref(layout);
}

// Each file line is drawn from its own layout, the one it was measured in;
// the page must come out as the piece in one layout drew it, to the byte:
// in the rectangle the page loop draws in (the measured one, no wider than
// the line), and where pango wraps a line ending in white space otherwise
// when a break follows it.
TEST_F(CupsPrinterTest, APageIsDrawnAsThePieceInOneLayoutDrewIt) {
  auto *printer = static_cast<CupsPrinter *>(dc);
  int width = 30 * charWidth + 5;
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + (i % 7 ? " " : "  ");
  const std::string cases[] = {
      "Line 000001 of the registration card\r\nLine 000002\r\n",
      words + "\r\n" + words.substr(0, 50),
      "a\tb\tc\r\n\r\n\r\n" + std::string(100, 'x') + " y\r\nend",
      "one\rtwo\nthree\n\rfour\r\n\r\n",
      "caf\xe9 \x80 \x85 & <b>\r\nsecond",
      "hangs:" + std::string(40, ' ') + "\r\nnext",
      // Alone its spaces hang past the width; with the break it wraps.
      std::string(14, 'a') + "\x85" + std::string(13, 'b') + "   \r\nnext",
      std::string(14, 'a') + "\x85" + std::string(13, 'b') + "\xa0\xa0\xa0\nnext\t\r\n",
  };
  for (const std::string &text : cases) {
    int length = static_cast<int>(text.size());
    int measured = Measure(text, width);
    TextRect draw = rect;
    draw.right = std::min(draw.right, width);
    int height = 0;
    std::string drawn =
        PagePdf(printer, [&] { height = SystemPrinter().DrawText(dc, text.data(), length, &draw, kDrawFlags); });
    std::string expected = PagePdf(printer, [&] { DrawInOneLayout(printer, text, draw); });
    EXPECT_GT(drawn.size(), 1000u) << text;
    EXPECT_TRUE(drawn == expected) << text;
    // The page loop fits pieces by what they measure: a piece drawn taller
    // would run past the page's bottom.
    EXPECT_EQ(height, measured) << text;
  }
}

// A file line longer than pango can lay out at once (its width in 1/1024
// units past an int) takes the rows it would take if it could: here three
// words a row, as in a short line of the same words.
TEST_F(CupsPrinterTest, ALineTooLongForOneLayoutWrapsAsAShortOneDoes) {
  auto *printer = static_cast<CupsPrinter *>(dc);
  const int width = 30 * charWidth + 5;
  std::string words;
  for (int i = 0; i < 4500; ++i) words += "w" + std::to_string(100000 + i).substr(1) + "   ";   // 9 characters
  ASSERT_GT(static_cast<int64_t>(words.size()) * charWidth * 1024, int64_t{INT32_MAX});
  const std::string text = "before\r\n" + words + "\r\nafter";
  const int rows = 1 + 1500 + 1;
  EXPECT_EQ(Measure(words.substr(0, 27 * 10), width), 10 * lineHeight);
  EXPECT_EQ(Measure(text, width), rows * lineHeight);
  TextRect draw = rect;
  int height = 0;
  std::string pdf = PagePdf(printer, [&] {
    height = SystemPrinter().DrawText(dc, text.data(), static_cast<int>(text.size()), &draw, kDrawFlags);
  });
  EXPECT_EQ(height, rows * lineHeight);
}

// Waits for CUPS to end the job: its final state (generous: real printing).
ipp_jstate_t FinalState(int jobId) {
  // 1800 tries at 100 ms apart give the job about three minutes.
  for (int tries = 0; tries < 1800; ++tries) {
    cups_job_t *jobs = nullptr;
    // All jobs are asked for, since a finished one is no longer among the active ones. A job not
    // found in the list counts as pending and is waited for.
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "PDF", 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    for (int i = 0; i < count; ++i) {
      if (jobs[i].id == jobId) state = jobs[i].state;
    }
    cupsFreeJobs(count, jobs);
    // The IPP states from canceled upwards (canceled, aborted, completed) are the final ones.
    if (state >= IPP_JSTATE_CANCELED) return state;
    usleep(100 * 1000);
  }
  // Time has run out. No test expects this state, so the caller's comparison fails.
  return IPP_JSTATE_PROCESSING;
}

std::string CommandOutput(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The PDF that cups-pdf wrote for the job, or "".
std::string JobPdf(int jobId) {
  // The shell expands the pattern; when nothing matches, the error text is dropped and the result
  // is empty. KORVEL_PDF_DIR must be set, which the fixture's skip ensures for its tests.
  std::string found = CommandOutput("ls " + std::string(std::getenv("KORVEL_PDF_DIR")) + "/*job_" +
                                    std::to_string(jobId) + ".pdf 2>/dev/null");
  if (!found.empty() && found.back() == '\n') found.pop_back();
  return found;
}

void DrawLine(PrinterDC dc, const char *text, int top) {
  TextRect rect{0, top, 4000, top};
  SystemPrinter().DrawText(dc, text, static_cast<int>(std::strlen(text)), &rect, kDrawFlags);
}

TEST_F(CupsPrinterTest, AJobIsOnePdfWithItsPagesAndTheFileAsItsTitle) {
  const PrinterSeam &p = SystemPrinter();
  int jobId = p.StartDoc(dc, "seam card.txt");
  ASSERT_GT(jobId, 0);
  EXPECT_GT(p.StartPage(dc), 0);
  DrawLine(dc, "First page & more\tafter a tab", 0);
  EXPECT_GT(p.EndPage(dc), 0);
  EXPECT_GT(p.StartPage(dc), 0);
  DrawLine(dc, "Second page caf\xe9", 0);
  EXPECT_GT(p.EndPage(dc), 0);
  EXPECT_GT(p.EndDoc(dc), 0);
  // The PDF is looked up after the job has ended, because it is written while the job is
  // processed.
  ASSERT_EQ(FinalState(jobId), IPP_JSTATE_COMPLETED);
  std::string pdf = JobPdf(jobId);
  ASSERT_FALSE(pdf.empty());
  std::string info = CommandOutput("pdfinfo '" + pdf + "'");
  size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  // The 6 steps over "Pages:", and atoi skips the blanks before the number.
  EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;
  EXPECT_NE(info.find("seam card.txt"), std::string::npos) << info;
  std::string text = CommandOutput("pdftotext -layout '" + pdf + "' -");
  EXPECT_NE(text.find("First page & more"), std::string::npos) << text;
  EXPECT_NE(text.find("Second page caf\xc3\xa9"), std::string::npos) << text;
  // pdftotext ends each page with a form feed, so text before the first one belongs to page one.
  EXPECT_LT(text.find("First page"), text.find('\f')) << "the first line is on the first page";
}

int abortAfter = 0, abortCalls = 0;
// Says stop at call number abortAfter and at any later one, while still counting, so a question
// asked after the cancel would show in abortCalls.
int AbortAtCall(PrinterDC, int) { return ++abortCalls >= abortAfter ? 0 : 1; }

TEST_F(CupsPrinterTest, AnAbortCancelsTheJobInCupsAndFailsTheRestOfIt) {
  const PrinterSeam &p = SystemPrinter();
  // Asked when the job starts, after each page and while the PDF is sent.
  for (int at : {1, 2, 3, 4, 5}) {
    abortCalls = 0;
    abortAfter = at;
    p.SetAbortProc(dc, AbortAtCall);
    int jobId = p.StartDoc(dc, "aborted.txt");
    ASSERT_NE(jobId, 0) << at;
    // The first question comes inside StartDoc, which then returns a negative value instead of a
    // job number, and EndDoc fails too.
    if (at == 1) {
      EXPECT_LE(jobId, 0);
      EXPECT_LT(p.EndDoc(dc), 0);
    } else {
      ASSERT_GT(jobId, 0) << at;
      p.StartPage(dc);
      DrawLine(dc, "page one", 0);
      // Question 2 comes in the first EndPage, question 3 in the second, and 4 and 5 in EndDoc.
      // With at = 3 the first page therefore succeeds and the second fails; with 4 both succeed
      // and EndDoc alone reports the abort.
      EXPECT_EQ(p.EndPage(dc) > 0, at > 2) << at;
      p.StartPage(dc);
      DrawLine(dc, "page two", 0);
      EXPECT_EQ(p.EndPage(dc) > 0, at > 3) << at;
      EXPECT_LT(p.EndDoc(dc), 0) << at;
      EXPECT_EQ(FinalState(jobId), IPP_JSTATE_CANCELED) << at;
      EXPECT_EQ(JobPdf(jobId), "") << at;
    }
    EXPECT_EQ(abortCalls, at) << "asked again after the cancel";
  }
}

TEST_F(CupsPrinterTest, ADeviceContextDeletedInAJobCancelsIt) {
  const PrinterSeam &p = SystemPrinter();
  int jobId = p.StartDoc(dc, "left.txt");
  ASSERT_GT(jobId, 0);
  p.StartPage(dc);
  p.DeleteDC(dc);
  // The context is gone already; null keeps TearDown from deleting it a second time.
  dc = nullptr;
  EXPECT_EQ(FinalState(jobId), IPP_JSTATE_CANCELED);
}

int ChooseNothing(char *, int32_t) { return 0; }
int ChoosePdf(char *name, int32_t size) {
  std::snprintf(name, size, "PDF");
  return 1;
}
// Claims success with a name that has no destination, so PrintSetup has to come back without a
// context although the chooser did not cancel.
int ChooseMissing(char *name, int32_t size) {
  std::snprintf(name, size, "NoSuchPrinter");
  return 1;
}

TEST_F(CupsPrinterTest, PrintSetupAsksTheHostsChooserElseTakesTheDefault) {
  const PrinterSeam &p = SystemPrinter();
  struct Case {
    KorvelPrinterChooser chooser;
    bool dc;
  } cases[] = {{nullptr, true}, {ChooseNothing, false}, {ChoosePdf, true}, {ChooseMissing, false}};
  for (const Case &c : cases) {
    Korvel_SetPrinterChooser(c.chooser);
    PrinterDC chosen = p.PrintSetup();
    EXPECT_EQ(chosen != nullptr, c.dc);
    if (chosen) {
      // The same page height as the fixture's own context, which was made for the default printer
      // "PDF".
      EXPECT_EQ(p.DeviceCaps(chosen, kVertRes), p.DeviceCaps(dc, kVertRes));
      p.DeleteDC(chosen);
    }
  }
}

// The newest job of the printer, 0 when there is none.
int LastJob() {
  cups_job_t *jobs = nullptr;
  int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "PDF", 0, CUPS_WHICHJOBS_ALL);
  int last = 0;
  // CUPS numbers its jobs upwards, so the highest number is the newest job, whatever order the
  // list has.
  for (int i = 0; i < count; ++i) last = std::max(last, jobs[i].id);
  cupsFreeJobs(count, jobs);
  return last;
}

int pumpCalls = 0, abortAtPump = 0;
void AbortingPump() {
  // Equality makes the abort happen once per round, at the chosen call, though the pump may run
  // again afterwards.
  if (++pumpCalls == abortAtPump) Korvel_AbortPrint();
}

TEST_F(CupsPrinterTest, AbortFromTheHostsPumpCancelsThePrintWith110) {
  std::string card = TempPath("long card.txt");
  std::string text;
  for (int i = 0; i < 400; ++i) text += "A line of the card\r\n";
  WriteFileText(card, text);
  Korvel_SetMessagePump(AbortingPump);
  // The pump runs when the job starts, after each page and while it is sent.
  for (int at : {1, 2, 5}) {
    pumpCalls = 0;
    abortAtPump = at;
    // Korvel_Print returns a status and no job number, so its job is recognised as one newer than
    // the last job before it.
    int before = LastJob();
    EXPECT_EQ(Korvel_Print(card.c_str(), 0), KORVEL_ABORTED) << at;
    int job = LastJob();
    ASSERT_GT(job, before) << at;
    EXPECT_EQ(FinalState(job), IPP_JSTATE_CANCELED) << at;
    EXPECT_GE(pumpCalls, at);
  }
  // Once the print has ended, an abort does not reach the next one.
  Korvel_AbortPrint();
  // TearDown resets the chooser but not the pump, so it is removed here, before the print that
  // must complete.
  Korvel_SetMessagePump(nullptr);
  EXPECT_EQ(Korvel_Print(card.c_str(), 0), KORVEL_OK);
  EXPECT_EQ(FinalState(LastJob()), IPP_JSTATE_COMPLETED);
}

TEST_F(CupsPrinterTest, AChooserThatCancelsAnswers112AndSendsNoJob) {
  std::string card = TempPath("card.txt");
  WriteFileText(card, "Name: A\r\n");
  Korvel_SetPrinterChooser(ChooseNothing);
  int before = LastJob();
  // With 1 as the second argument the host's chooser is asked. Its 0 ends the print before a job
  // exists, so the newest job number stays the same.
  EXPECT_EQ(Korvel_Print(card.c_str(), 1), KORVEL_NO_PRINTER);
  EXPECT_EQ(LastJob(), before);
  Korvel_SetPrinterChooser(ChoosePdf);
  EXPECT_EQ(Korvel_Print(card.c_str(), 1), KORVEL_OK);
  EXPECT_EQ(FinalState(LastJob()), IPP_JSTATE_COMPLETED);
}

}   // namespace
