/*
 * korvel.h: the C API of KORVELLIB, electronic product registration over a
 * dial-up Hayes modem, card printing, machine inventory and stamp values.
 *
 * One header for both builds: KORVELLIB.dll (32-bit Windows; undecorated
 * names at fixed ordinals, listed in korvellib.def) and the native
 * libkorvel.so. Every export is cdecl except Korvel_Hardware, which is
 * stdcall; the host's StatusCallback is stdcall. Every integer is 32 bits.
 */
#ifndef KORVEL_H
#define KORVEL_H

#include <stdint.h>

#if defined(_WIN32)
#define KORVEL_CDECL __cdecl
#define KORVEL_STDCALL __stdcall
#else
#define KORVEL_CDECL
#define KORVEL_STDCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Answers of the operations that can fail. 103 and 113 are not used. */
enum ResultCode {
  KORVEL_OK = 0,
  KORVEL_NO_FILE = 101,       /* a file cannot be opened or found; no stamp */
  KORVEL_BUSY = 102,          /* a transmission is already running */
  KORVEL_NO_MODEM = 104,
  KORVEL_NO_MEMORY = 105,
  KORVEL_DIAL_FAILED = 106,
  KORVEL_LOGIN_FAILED = 107,
  KORVEL_SEND_FAILED = 108,
  KORVEL_NOT_HUNG_UP = 109,
  KORVEL_ABORTED = 110,
  KORVEL_TOO_LONG = 111,      /* a value is too long */
  KORVEL_NO_PRINTER = 112,
  KORVEL_PRINTER_ERROR = 114
};

/* The verbosity of Korvel_Transmit: the highest level of status report that
   is delivered. Each level takes in those below it. */
enum StatusLevel {
  KORVEL_SILENT = 0,   /* no report; no status window opens */
  KORVEL_STAGES = 1,   /* the stages and the outcome */
  KORVEL_RESULTS = 2,  /* the results of the stages */
  KORVEL_DETAILS = 3,  /* details of the modem dialogue and the login */
  KORVEL_DEBUG = 4     /* debugging texts */
};

/* Bits of the options of Korvel_Transmit. */
enum TransmitOption {
  KORVEL_PULSE_DIALING = 4,  /* dial with "ATDP" instead of "ATDT" */
  KORVEL_BLIND_DIALING = 8   /* X1 instead of X2: dial without waiting for a dial tone */
};

/* Receives status reports: in text mode the address of a NUL-terminated text
   (valid during the call only), in message-code mode a message number. */
typedef void(KORVEL_STDCALL *StatusCallback)(intptr_t report);

/* A host window handle (HWND on Windows), or 0. */
typedef void *KorvelWindow;

/* Registration transmission. */
int32_t KORVEL_CDECL Korvel_Transmit(int32_t reserved, KorvelWindow parent,
                                     StatusCallback callback, int32_t verbosity,
                                     const char *file, const char *phone,
                                     const char *customer, int32_t dialtries,
                                     int32_t dialwait, int32_t port, int32_t baud,
                                     int32_t protocol, int32_t blocksize,
                                     uint32_t options);
void KORVEL_CDECL Korvel_Abort(void);
char *KORVEL_CDECL Korvel_TamisClientCode(char *out);

/* Modem. */
int32_t KORVEL_CDECL Korvel_FindModem(int32_t *port, int32_t *baud, int32_t options);
int32_t KORVEL_CDECL Korvel_Speaker(int32_t mode);

/* Status reports and messages. */
void KORVEL_CDECL Korvel_InfoCodes(int32_t on);
void KORVEL_CDECL Korvel_StringSub(char *text);
int32_t KORVEL_CDECL Korvel_CodeToString(int32_t id, char *out);

/* Card printing. */
int32_t KORVEL_CDECL Korvel_Print(const char *file, int32_t ask);

/* System inventory. */
int32_t KORVEL_STDCALL Korvel_Hardware(int32_t ignored);
int32_t KORVEL_CDECL Korvel_CPUtype(void);
int32_t KORVEL_CDECL Korvel_MemoryData(int32_t kind);
int32_t KORVEL_CDECL Korvel_OSversion(int32_t kind, char *out);
int32_t KORVEL_CDECL Korvel_VideoType(void);
int32_t KORVEL_CDECL Korvel_VideoType32(char *out);
int32_t KORVEL_CDECL Korvel_MouseType(void);
int32_t KORVEL_CDECL Korvel_MouseType32(char *out);
int32_t KORVEL_CDECL Korvel_Ports(int32_t kind);
int32_t KORVEL_CDECL Korvel_DefaultPrinter(char *out, int32_t len);
int32_t KORVEL_CDECL Korvel_PrinterStatus(void);
int32_t KORVEL_CDECL Korvel_GetNextDrive(int32_t prev);
int32_t KORVEL_CDECL Korvel_DriveData(int32_t drive, int32_t *kind, int32_t *size);

/* Stamps: short values in section "STAMP" of a profile file. */
int32_t KORVEL_CDECL Korvel_Stamp(const char *profile, const char *key, const char *value);
int32_t KORVEL_CDECL Korvel_ReadStamp(const char *profile, const char *key, char *out);

#if !defined(_WIN32)
/* Native build only. Linux has no thread message queue: every wait of the
   library calls this function of the host on each pass, so that a GUI host's
   main loop keeps running during a transmission. 0 removes it. */
typedef void (*KorvelMessagePump)(void);
void Korvel_SetMessagePump(KorvelMessagePump pump);

/* Native build only. Linux has no Print Setup dialog: when Korvel_Print is
   asked to let the user choose, it calls this function of the host, which
   writes the chosen CUPS destination's name into name (size bytes) and
   answers non-zero, or answers 0 when the user cancelled. Without one the
   default printer is used. 0 removes it. */
typedef int32_t (*KorvelPrinterChooser)(char *name, int32_t size);
void Korvel_SetPrinterChooser(KorvelPrinterChooser chooser);

/* Native build only, in place of the Abort button of the print window: the
   running Korvel_Print cancels its job and answers 110. Call it from the
   message pump. */
void Korvel_AbortPrint(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
