// Printing on Linux over CUPS. The default destination stands in for the
// "device" entry, a destination and its default media for the printer's
// device context, a CUPS job for the print job: its pages are drawn into one
// PDF in memory, sent as the job's only document when the document ends.
// Linux has no Print Setup dialog and no print window: the host may register
// a printer chooser, and Korvel_AbortPrint stands in for the Abort button.
// The abort procedure is called as a spooler calls it: when the job starts,
// after every page and while the PDF is sent; when it answers 0 the job is
// cancelled in CUPS and every later call of the job fails.
#include <cairo-pdf.h>
#include <glib.h>

#include <cstdio>
#include <cstring>

#include "korvel.h"
#include "platform/clock.h"
#include "platform/posix/print_dc.h"

constexpr int kSpError = -1, kSpAppAbort = -2;   // SP_ERROR, SP_APPABORT
constexpr int kConnectMs = 30000;
constexpr size_t kSendChunk = 64 * 1024;

static KorvelPrinterChooser hostChooser = nullptr;
static DialogProcedure printWindowProcedure = nullptr;

void Korvel_SetPrinterChooser(KorvelPrinterChooser chooser) { hostChooser = chooser; }

// The Abort button: WM_COMMAND with its id, notification 0.
void Korvel_AbortPrint(void) {
  if (printWindowProcedure) printWindowProcedure(0x111, 100, 0);
}

static CupsPrinter *AsPrinter(PrinterDC dc) { return static_cast<CupsPrinter *>(dc); }

static uint32_t CupsDeviceEntry(const char *fallback, char *out, uint32_t size) {
  if (size == 0) return 0;
  cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  int written;
  if (dest) {
    written = std::snprintf(out, size, "%s,cups,CUPS:%s", dest->name, dest->name);
    cupsFreeDests(1, dest);
  } else {
    written = std::snprintf(out, size, "%s", fallback);
  }
  return written < 0 ? 0 : static_cast<uint32_t>(written) < size ? written : size - 1;
}

// A connection of our own to the scheduler that lists the destinations, so
// that a document being sent never shares it. (cupsConnectDest would go to
// the printer's own URI, which a scheduler on a local socket only may not
// serve.)
static http_t *ConnectScheduler() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr);
}

static int CupsDeleteDC(PrinterDC dc);

// Hundredths of a millimetre, as CUPS gives media, in points.
static double Points(int hundredthsMm) { return hundredthsMm * 72.0 / 2540.0; }

// The destination's default media: the "media" of its options, else its
// media-default, by name. (cupsGetDestMediaDefault alone answers Letter for
// a queue whose default is A4, and a page of the wrong size is cut.)
static bool DefaultMedia(CupsPrinter *printer, cups_size_t *media) {
  const char *name = cupsGetOption("media", printer->dest->num_options, printer->dest->options);
  char text[256] = {};
  if (!name) {
    ipp_attribute_t *byDefault = cupsFindDestDefault(printer->http, printer->dest, printer->info, "media");
    if (byDefault) ippAttributeString(byDefault, text, sizeof text);
    name = text;
  }
  return (*name &&
          cupsGetDestMediaByName(printer->http, printer->dest, printer->info, name, CUPS_MEDIA_FLAGS_DEFAULT, media)) ||
         cupsGetDestMediaDefault(printer->http, printer->dest, printer->info, CUPS_MEDIA_FLAGS_DEFAULT, media);
}

static PrinterDC CupsCreateDC(const char *, const char *device, const char *) {
  if (!device || !*device) return nullptr;
  auto *printer = new CupsPrinter;
  printer->dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, device, nullptr);
  if (printer->dest) printer->http = ConnectScheduler();
  if (printer->http) printer->info = cupsCopyDestInfo(printer->http, printer->dest);
  cups_size_t media{};
  if (!printer->info || !DefaultMedia(printer, &media) || media.width - media.left - media.right <= 0 ||
      media.length - media.top - media.bottom <= 0) {
    CupsDeleteDC(printer);
    return nullptr;
  }
  printer->pageWidth = Points(media.width);
  printer->pageHeight = Points(media.length);
  printer->originX = Points(media.left);
  printer->originY = Points(media.top);
  printer->horzRes = static_cast<int>((media.width - media.left - media.right) * kUnitsPerInch / 2540);
  printer->vertRes = static_cast<int>((media.length - media.top - media.bottom) * kUnitsPerInch / 2540);
  if (!OpenPrintText(printer)) {
    CupsDeleteDC(printer);
    return nullptr;
  }
  return printer;
}

static PrinterDC CupsPrintSetup() {
  if (!hostChooser) {
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return nullptr;
    PrinterDC dc = CupsCreateDC(nullptr, dest->name, nullptr);
    cupsFreeDests(1, dest);
    return dc;
  }
  char name[256] = {};
  if (!hostChooser(name, sizeof name)) return nullptr;
  name[sizeof name - 1] = '\0';
  return CupsCreateDC(nullptr, name, nullptr);
}

// Cancels the job; the document's connection may be in the middle of a
// request, so the cancel goes over a fresh one.
static void CancelJob(CupsPrinter *printer) {
  if (printer->jobId == 0) return;
  http_t *http = ConnectScheduler();
  if (http) {
    cupsCancelDestJob(http, printer->dest, printer->jobId);
    httpClose(http);
  }
  printer->jobId = 0;
  printer->jobFailed = true;
}

static void ClosePdf(CupsPrinter *printer) {
  if (printer->cr) cairo_destroy(printer->cr);
  if (printer->surface) cairo_surface_destroy(printer->surface);
  printer->cr = nullptr;
  printer->surface = nullptr;
  printer->pdf.clear();
}

static int CupsDeleteDC(PrinterDC dc) {
  CupsPrinter *printer = AsPrinter(dc);
  CancelJob(printer);   // a job never ended is not printed
  ClosePdf(printer);
  ClosePrintText(printer);
  if (printer->info) cupsFreeDestInfo(printer->info);
  if (printer->http) httpClose(printer->http);
  if (printer->dest) cupsFreeDests(1, printer->dest);
  delete printer;
  return 1;
}

static void *CupsCreatePrintWindow(DialogProcedure procedure) {
  printWindowProcedure = procedure;
  return &printWindowProcedure;
}

static void CupsDestroyPrintWindow(void *) { printWindowProcedure = nullptr; }

// Linux has no thread message queue: the host's pump takes its place.
static int CupsTakeMessage(void *) {
  Clock().DispatchMessages();
  return 0;
}

static int CupsSetAbortProc(PrinterDC dc, AbortProcedure procedure) {
  AsPrinter(dc)->abortProc = procedure;
  return 1;
}

// Asks the abort procedure whether to go on; cancels the job when not.
static bool GoOn(CupsPrinter *printer) {
  if (printer->jobFailed) return false;
  if (printer->abortProc && printer->abortProc(printer, 0) == 0) CancelJob(printer);
  return !printer->jobFailed;
}

static cairo_status_t CollectPdf(void *closure, const unsigned char *data, unsigned int length) {
  auto *pdf = static_cast<std::vector<unsigned char> *>(closure);
  pdf->insert(pdf->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

static int CupsStartDoc(PrinterDC dc, const char *documentName) {
  CupsPrinter *printer = AsPrinter(dc);
  if (printer->jobId != 0 || printer->surface) return kSpError;
  printer->jobFailed = false;
  // IPP and PDF names are UTF-8; a name that is not is taken as 8-bit text.
  const char *name = documentName ? documentName : "";
  printer->title.clear();
  if (g_utf8_validate(name, -1, nullptr)) {
    printer->title = name;
  } else {
    AppendCardText(&printer->title, name, static_cast<int>(std::strlen(name)));
  }
  int jobId = 0;
  if (cupsCreateDestJob(printer->http, printer->dest, printer->info, &jobId, printer->title.c_str(), 0, nullptr) !=
      IPP_STATUS_OK) {
    return kSpError;
  }
  printer->jobId = jobId;
  if (!GoOn(printer)) return kSpAppAbort;
  printer->surface =
      cairo_pdf_surface_create_for_stream(CollectPdf, &printer->pdf, printer->pageWidth, printer->pageHeight);
  printer->cr = cairo_create(printer->surface);
  cairo_pdf_surface_set_metadata(printer->surface, CAIRO_PDF_METADATA_TITLE, printer->title.c_str());
  if (cairo_status(printer->cr) != CAIRO_STATUS_SUCCESS) {
    CancelJob(printer);
    ClosePdf(printer);
    return kSpError;
  }
  return jobId;
}

static int JobAnswer(const CupsPrinter *printer) { return printer->jobFailed ? kSpAppAbort : kSpError; }

static int CupsStartPage(PrinterDC dc) {
  CupsPrinter *printer = AsPrinter(dc);
  return printer->cr && !printer->jobFailed ? 1 : JobAnswer(printer);
}

static int CupsEndPage(PrinterDC dc) {
  CupsPrinter *printer = AsPrinter(dc);
  if (!printer->cr || printer->jobFailed) return JobAnswer(printer);
  cairo_show_page(printer->cr);
  if (cairo_status(printer->cr) != CAIRO_STATUS_SUCCESS) {
    CancelJob(printer);
    return kSpError;
  }
  return GoOn(printer) ? 1 : kSpAppAbort;
}

// The finished PDF as the job's one document, asking the abort procedure
// between pieces.
static bool SendPdf(CupsPrinter *printer) {
  if (cupsStartDestDocument(printer->http, printer->dest, printer->info, printer->jobId, printer->title.c_str(),
                            CUPS_FORMAT_PDF, 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
    return false;
  }
  for (size_t sent = 0; sent < printer->pdf.size(); sent += kSendChunk) {
    size_t piece = std::min(kSendChunk, printer->pdf.size() - sent);
    if (cupsWriteRequestData(printer->http, reinterpret_cast<const char *>(printer->pdf.data() + sent), piece) !=
            HTTP_STATUS_CONTINUE ||
        !GoOn(printer)) {
      // Left unfinished: the job is cancelled and this connection is spent.
      httpClose(printer->http);
      printer->http = ConnectScheduler();
      return false;
    }
  }
  return cupsFinishDestDocument(printer->http, printer->dest, printer->info) == IPP_STATUS_OK;
}

static int CupsEndDoc(PrinterDC dc) {
  CupsPrinter *printer = AsPrinter(dc);
  if (!printer->cr || printer->jobFailed) {
    ClosePdf(printer);
    return JobAnswer(printer);
  }
  cairo_surface_finish(printer->surface);
  bool sent = cairo_surface_status(printer->surface) == CAIRO_STATUS_SUCCESS && GoOn(printer) && SendPdf(printer);
  if (sent) {
    printer->jobId = 0;   // CUPS has it all now
  } else {
    CancelJob(printer);
  }
  ClosePdf(printer);
  return sent ? 1 : JobAnswer(printer);
}

static int CupsDeviceCaps(PrinterDC dc, int index) {
  const CupsPrinter *printer = AsPrinter(dc);
  return index == kHorzRes ? printer->horzRes : index == kVertRes ? printer->vertRes : 0;
}

static int CupsMaxCharWidth(PrinterDC dc) { return AsPrinter(dc)->maxCharWidth; }

static int CupsDrawText(PrinterDC dc, const char *text, int length, TextRect *rect, uint32_t format) {
  return PrintDrawText(AsPrinter(dc), text, length, rect, format);
}

const PrinterSeam &SystemPrinter() {
  static const PrinterSeam seam = {CupsDeviceEntry,       CupsCreateDC,           CupsPrintSetup,  CupsDeleteDC,
                                   CupsCreatePrintWindow, CupsDestroyPrintWindow, CupsTakeMessage, CupsSetAbortProc,
                                   CupsStartDoc,          CupsStartPage,          CupsEndPage,     CupsEndDoc,
                                   CupsDeviceCaps,        CupsMaxCharWidth,       CupsDrawText};
  return seam;
}
