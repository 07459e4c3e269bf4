/*
 * korvel.h: the C API of KORVELLIB, electronic product registration over a
 * dial-up Hayes modem, card printing, machine inventory and stamp values.
 *
 * One header for every build: KORVELLIB.dll (32-bit Windows; undecorated
 * names at fixed ordinals, listed in korvellib.def), KORVELLIB64.dll (x64
 * Windows; the same names at the same ordinals, korvellib64.def) and the
 * native libkorvel.so. Every export is cdecl except Korvel_Hardware, which
 * is stdcall; the host's StatusCallback is stdcall (x64 has one calling
 * convention, which both are there). Every integer is 32 bits; pointers,
 * the window handle and a report of the callback are of the process's size.
 *
 * Call the library from one thread, the one that runs the host's windows.
 * It starts no threads of its own; a transmission or a print runs inside
 * one call and keeps that thread's window messages flowing meanwhile, so
 * the host's windows (and its Abort button) stay alive. Texts are 8-bit
 * (Windows code page 1252) and end in a NUL; "a buffer of N bytes" is one
 * of the caller's with room for N bytes, the NUL included.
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

/* --- Set-up programs --- */

/* A set-up program that calls the exports through a tool of its own, such
   as NSIS's System plugin (examples/nsis/ in the kit), reads none of the
   declarations below, so it must state what they say:
   - Load the DLL by its full path in the install folder: the set-up
     program runs from elsewhere (a download or temporary folder), where
     the system's search finds no KORVELLIB.dll. In NSIS, LoadLibrary with
     the path in a register ("kernel32::LoadLibrary(t r1) p .r2"); the
     calls then name the loaded module ("KORVELLIB::Korvel_Transmit(...)").
     A path inside a call's own text breaks it at a parenthesis, as in
     "Program Files (x86)".
   - KORVELLIB.INI, the network modem's book, is read from the folder the
     DLL was loaded from: copy it beside the DLL (a tool that runs the DLL
     from a temporary folder of its own must put it there).
   - Every export but Korvel_Hardware is cdecl, the caller removing the
     arguments: NSIS's option ?c. Korvel_Hardware is stdcall: no ?c.
   - Integers are 32 bits (NSIS's i, and p for a window handle). Texts are
     8-bit: NSIS's m, not t, which a Unicode installer passes as UTF-16.
   - Where an export writes text, the buffer is the caller's, with room
     for the bytes it names: a KORVEL_..._SIZE, or Korvel_DefaultPrinter's
     len. NSIS's output m (m .r3) is a buffer of NSIS_MAX_STRLEN bytes
     (1024), more than any of the sizes.
   - Korvel_Transmit and Korvel_Print dispatch the calling thread's
     messages while they wait: call them from the thread of the set-up
     program's window (in NSIS a page's leave function; a Section runs on
     a thread of its own). Without a stdcall StatusCallback of its own, a
     set-up program passes 0 and its window as the parent: the library
     shows its status window there; verbosity 0 shows nothing, for a
     silent install.
   - Tell the user the answer: 0 registered; 101 no card file; 104 no
     modem; 106 the number did not connect; 107 the login got no answer;
     108 the card was not taken (ResultCode says when each comes); 110
     aborted. */

/* --- Versions and sizes --- */

/* The release of the library this header belongs to. The login line tells
   the service the protocol's own version, "1.6", whatever the release. */
#define KORVEL_VERSION_MAJOR 1
#define KORVEL_VERSION_MINOR 6

/* The least room, in bytes with the NUL, of the caller's buffers. */
#define KORVEL_CLIENT_CODE_SIZE 4   /* Korvel_TamisClientCode */
#define KORVEL_MESSAGE_SIZE 81      /* Korvel_CodeToString, Korvel_StringSub */
#define KORVEL_OS_VERSION_SIZE 24   /* Korvel_OSversion */
#define KORVEL_DESCRIPTION_SIZE 95  /* Korvel_VideoType32, Korvel_MouseType32 */
#define KORVEL_STAMP_SIZE 80        /* Korvel_ReadStamp */
#define KORVEL_STAMP_MAX 80         /* the longest value Korvel_Stamp takes */

/* --- Result codes --- */

/* Answers of the operations that can fail. 103 and 113 are not used. The
   inventory exports answer counts, codes or flags instead, and
   Korvel_Stamp the platform's flush: each says what it answers.

   107 and 108 come of the service's answers. The login text is written
   again after each NAK and after each second without an answer, until
   "Login OK #" verifies it. 107 is a login that got no answer: 20 waits
   of a second without one (the NAKed writings do not count), or the line
   lost ("NO CARRIER") during the login. The fourth NAK is taken as the
   verification and the card's blocks go out, so a service that refuses
   every login is answered 108: it NAKs each block of a login it never
   took. Otherwise 108 is a block whose 3 tries got no ACK (a NAK, or no
   answer in time). */
enum ResultCode {
  KORVEL_OK = 0,
  KORVEL_NO_FILE = 101,       /* a file cannot be opened or found; no stamp */
  KORVEL_BUSY = 102,          /* a transmission is already running */
  KORVEL_NO_MODEM = 104,      /* no modem answered on COM1 to COM4 */
  KORVEL_NO_MEMORY = 105,
  KORVEL_DIAL_FAILED = 106,   /* every dial try failed */
  KORVEL_LOGIN_FAILED = 107,  /* the login got no answer (a login refused every time gives 108) */
  KORVEL_SEND_FAILED = 108,   /* a block of the card was not acknowledged, also after a refused login */
  KORVEL_NOT_HUNG_UP = 109,   /* the card was sent, but the phone is not hung up */
  KORVEL_ABORTED = 110,       /* the host called Korvel_Abort, or the user pressed Abort */
  KORVEL_TOO_LONG = 111,      /* a value is too long */
  KORVEL_NO_PRINTER = 112,    /* no default printer, or none chosen */
  KORVEL_PRINTER_ERROR = 114  /* the printer reported an error at the end */
};

/* --- Registration transmission --- */

/* The verbosity of Korvel_Transmit: the highest level of status report that
   is delivered. Each level takes in those below it. The numbers are those
   of the messages (Korvel_CodeToString gives their texts):
   - 1: 107 dialing, 121 logging in, 201 transmitting, 303 hanging up, and
     the outcome: 401 successful, 501 no modem, 503 aborting, 507 failed;
   - 2: 104 each port and speed tried, 108 modem found, 111 dial failed,
     123 no login verification, 127 login verified, 213 and 225 or 227 the
     transfer, 301 NO CARRIER during the login, 305, 311 and 313 the
     hang-up, and 315 (no text: only in message-code mode);
   - 3: 100 and 102 a port that does not open or reset, 106 the connect
     speed, 125 waiting for the login's answer, 203 to 211 the protocol
     number, 301, 307 and 309 the hang-up's dialogue, 133 a KORVELLIB.INI
     too large;
   - 4: debugging texts (the commands, the modem's answers, the customer
     code); in message-code mode they arrive as the number 0.
   Where the port is the network modem of KORVELLIB.INI, the reports speak
   of the connection to the registration service instead: 134 for 104, 136
   for 108, 135 for 107, 137 for 111, 317 for 301 during the login, 319 for
   303, 321 for 305, and no 106; and at level 3 a failed dial says why,
   before 137: 129 the number is not in the book (or its Fingerprint is not
   one), 131 the service cannot be reached, 139 its certificate is not the
   pinned one, 141 it is from no trusted authority, 143 it is for another
   name than the one the book gives, 145 it has expired or is not valid
   yet. */
enum StatusLevel {
  KORVEL_SILENT = 0,   /* no report; no status window opens */
  KORVEL_STAGES = 1,   /* the stages and the outcome */
  KORVEL_RESULTS = 2,  /* the results of the stages */
  KORVEL_DETAILS = 3,  /* details of the modem dialogue and the login */
  KORVEL_DEBUG = 4     /* debugging texts */
};

/* Bits of the options of Korvel_Transmit; other bits are ignored. 0 dials
   with tones and waits for the dial tone. */
enum TransmitOption {
  KORVEL_PULSE_DIALING = 4,  /* dial with "ATDP" instead of "ATDT" */
  KORVEL_BLIND_DIALING = 8   /* X1 instead of X2: dial without waiting for a dial tone */
};

/* Receives status reports: in text mode the address of a NUL-terminated text
   (valid during the call only), in message-code mode a message number. */
typedef void(KORVEL_STDCALL *StatusCallback)(intptr_t report);

/* A host window handle (HWND on Windows), or 0. */
typedef void *KorvelWindow;

/* Sends the card file to the registration service in one call: finds a
   modem from the COM port `port` up to COM4, dials `phone`, logs in with
   the customer code, sends the file in blocks and hangs up.
   - `reserved`: ignored; pass 0.
   - `parent`: owner of the status window, or 0.
   - `callback`: receives the reports instead of the status window, or 0.
     A text is valid during the call only (the same buffer every time); a
     callback may call Korvel_Abort and Korvel_CodeToString.
   - `verbosity`: the highest StatusLevel delivered, 0 to 4 (above 4 is 4,
     below 0 is 0). Without a callback and above 0 the status window opens;
     on Linux, which has no status window, such reports are not seen.
   - `file`: path of the card, a plain text file; read in text mode (CR LF
     as LF, a control-Z ends it).
   - `phone`: the number, dialled as it is; at most 250 characters (a
     longer one is not dialled: answer 106).
   - `customer`: the customer number, never null; the customer code is "081"
     and its first 11 characters, cut at a blank from the fourth character
     of the code on; "" gives "081NO_ID".
   - `dialtries`: how many times to dial before giving up; 0 or less dials
     never (answer 106).
   - `dialwait`: seconds to wait for the answer to each dial command.
   - `port`: the COM port where the search starts, 1 to 4 (else 1).
   - `baud`: the speed the search starts from: 1200, 2400, 4800, 9600,
     19200 or 38400; 0 searches from 38400 down and keeps the speed found;
     any other value is 2400.
   - `protocol`: 2 to 13 (else 2), told to the service in the login line;
     the card always goes with the block protocol.
   - `blocksize`: bytes per block, 128 to 2048 (clamped).
   - `options`: KORVEL_PULSE_DIALING and KORVEL_BLIND_DIALING, or 0.
   Answers 0, 101 (no such file: nothing else happens), 102, 104, 105, 106,
   107, 108, 109 or 110. Korvel_Speaker and Korvel_InfoCodes, called
   beforehand, choose the speaker mode and the form of the reports.

   Whatever the far end sends, or does not, each stage is bounded: a dial
   try by dialwait and about 8 s of the modem's pauses (the network modem,
   with no hardware to settle, makes none), the login by 20
   tries of a second (a service that NAKs the login a fourth time is taken
   as having verified it; its blocks still need their ACKs), each block by
   3 waits for its ACK of blocksize / (speed / 10) + 4 seconds (4 s for
   1024 bytes at 38400) and the pauses after a NAK, at most 1 s, and the
   hang-up by about 40 s (the network modem's at once). Bytes that come
   before a block was sent are no answer to it. */
int32_t KORVEL_CDECL Korvel_Transmit(int32_t reserved, KorvelWindow parent,
                                     StatusCallback callback, int32_t verbosity,
                                     const char *file, const char *phone,
                                     const char *customer, int32_t dialtries,
                                     int32_t dialwait, int32_t port, int32_t baud,
                                     int32_t protocol, int32_t blocksize,
                                     uint32_t options);
/* Stops the running transmission: its wait ends within 100 ms, whatever
   the line brings, then it hangs up (in full) and answers 110. Safe from the callback, a window handler or another thread.
   Called while none runs, the next transmission is the one that stops
   (and until then Korvel_FindModem finds nothing). */
void KORVEL_CDECL Korvel_Abort(void);
/* Writes the client code "081" that starts every customer code into `out`
   (KORVEL_CLIENT_CODE_SIZE bytes) and answers `out`. */
char *KORVEL_CDECL Korvel_TamisClientCode(char *out);

/* --- Modem --- */

/* Searches for a modem as a transmission does, for a host that wants to
   show the user the port and speed found.
   - `port`: in, the first COM port to try, 1 to 4; out, the port where a
     modem answered "OK", or 0. Out of range: nothing is tried or written.
   - `baud`: in, the speed to start from (a speed other than 1200, 2400,
     4800, 9600, 19200 and 38400 is 2400); out, the speed that answered.
   - `options`: not used; pass 0.
   Answers 1 when a modem was found, else 0 (also while a transmission
   runs). It makes no reports. */
int32_t KORVEL_CDECL Korvel_FindModem(int32_t *port, int32_t *baud, int32_t options);
/* Sets the modem's speaker for every later dialing, the Hayes M value: 0
   off, 1 on until the carrier is heard (the default), 2 always on, 3 on
   after dialing until the carrier. Stored unchecked; answers `mode`. */
int32_t KORVEL_CDECL Korvel_Speaker(int32_t mode);

/* --- Status reports and messages --- */

/* Chooses the form of the reports to a callback: non-zero message-code
   mode (the callback gets message numbers, to turn into texts with
   Korvel_CodeToString), 0 text mode (the default). Ignored while a
   transmission runs; a transmission that opens the status window switches
   back to text mode. */
void KORVEL_CDECL Korvel_InfoCodes(int32_t on);
/* Replaces in `text` (a writable buffer of KORVEL_MESSAGE_SIZE bytes) the
   first occurrence of each placeholder with the transmission's value of
   the moment: $# phone, $P COM port, $B speed, $F card file, $I customer
   code; $L, $S and $W are empty, $A and $N "0". A text with a replacement
   comes out cut at 80 characters; one without is not touched. */
void KORVEL_CDECL Korvel_StringSub(char *text);
/* Writes the text of message `id` (100 to 509), its placeholders replaced,
   into `out` (KORVEL_MESSAGE_SIZE bytes). Answers the length of the text as
   stored, before the replacement; 0, with `out` empty, for a number that has
   no message. */
int32_t KORVEL_CDECL Korvel_CodeToString(int32_t id, char *out);

/* --- Card printing --- */

/* Prints the card file in the printer's default font, wrapped at words,
   pages broken only between lines, with a window whose Abort button stops
   it. `ask` 0 prints on the default printer; non-zero lets the user choose
   in the Print Setup dialog (on Linux, through Korvel_SetPrinterChooser).
   Answers 0, 101 (the file cannot be read), 105, 110 (aborted), 112 (no
   printer, or the user cancelled), 114, or a negative number when the job
   could not start. Do not call it again while it runs. */
int32_t KORVEL_CDECL Korvel_Print(const char *file, int32_t ask);

/* --- System inventory --- */
/* Each answers at once and keeps no state. On Linux the answers come from
   the kernel's files (/proc, /sys) and CUPS. */

/* Answers 1, whatever `ignored` holds. The one stdcall export: declare it
   so, or the caller's stack is unbalanced. */
int32_t KORVEL_STDCALL Korvel_Hardware(int32_t ignored);
/* The processor class: 33 a 386, 65 a 486, 129 anything else. */
int32_t KORVEL_CDECL Korvel_CPUtype(void);
/* `kind` 1: the physical memory in thousands (1000) of bytes; kinds 2 and
   4: 0; any other kind: -1. Windows counts the memory in 32 bits: a host
   program that is large-address-aware hears at most 4294967 (4 GB), any
   other at most 2147483 (2 GB); on Linux the answer is at most
   2147483647. */
int32_t KORVEL_CDECL Korvel_MemoryData(int32_t kind);
/* Writes the system's version as "major.minor", the minor with two digits
   at least ("4.00", "3.51"; the kernel's release on Linux), into `out`
   (KORVEL_OS_VERSION_SIZE bytes); `kind` 1 writes nothing. Answers 0. */
int32_t KORVEL_CDECL Korvel_OSversion(int32_t kind, char *out);
/* The display code: always 1. */
int32_t KORVEL_CDECL Korvel_VideoType(void);
/* Writes the display's description into `out` (KORVEL_DESCRIPTION_SIZE
   bytes): the monitor's (the adapter's before Windows 4). Answers 1 when
   the system describes one (the text may still be empty), else 0 with
   `out` empty. */
int32_t KORVEL_CDECL Korvel_VideoType32(char *out);
/* The pointing device: 1 none, 2 one is present. */
int32_t KORVEL_CDECL Korvel_MouseType(void);
/* Writes the pointing device's description into `out`
   (KORVEL_DESCRIPTION_SIZE bytes). Answers 1 or 0 as Korvel_VideoType32. */
int32_t KORVEL_CDECL Korvel_MouseType32(char *out);
/* How many ports of a `kind` the machine has: 1 serial, 2 parallel. The
   Windows 95 family opens COM1 (LPT1) on in turn and counts up to the
   first that does not open (one in use ends the count), at most 9; other
   systems count the ports they list. No port stays open. */
int32_t KORVEL_CDECL Korvel_Ports(int32_t kind);
/* Writes the default printer's name into the first `len` bytes of `out`,
   NUL-filled; a name of `len` characters or more fills them all and has no
   NUL, so pass one byte less than the buffer holds. Answers 0; -1 when
   there is no default printer (`out` then empty) or `len` is 0 or less
   (`out` untouched). */
int32_t KORVEL_CDECL Korvel_DefaultPrinter(char *out, int32_t len);
/* Answers -1: the printer's status is not known. */
int32_t KORVEL_CDECL Korvel_PrinterStatus(void);
/* Walks the drives: 0 is A:, 25 Z:. Answers the first drive after `prev`
   (-1 to start), or -1 after the last one or for a `prev` outside -1 to 24.
   On Linux A: and B: are the floppies, C: the root file system, D: to Z:
   the other mounted disks and shares. */
int32_t KORVEL_CDECL Korvel_GetNextDrive(int32_t prev);
/* Writes the kind and size of `drive` (0 to 25) and answers 0, or -1 for
   another drive, writing nothing. `kind` and `size`:
   - 0 unidentified, 0; 2 no drive, 0;
   - floppies: 4 (5.25" 360 KB), 8 (5.25" 1.2 MB), 16 (3.5" 720 KB),
     32 (3.5" 1.44 MB), 64 (3.5" 2.88 MB), the size in KB (360 ... 2880);
   - 128 fixed disk, 512 RAM disk: the size in millions (10^6) of bytes;
   - 256 network drive, 5 CD-ROM: 0. */
int32_t KORVEL_CDECL Korvel_DriveData(int32_t drive, int32_t *kind, int32_t *size);

/* --- Stamps --- */
/* Short values in section "STAMP" of a profile file (an INI file). On
   Linux a bare file name lives in $KORVEL_PROFILE_DIR, else
   $XDG_CONFIG_HOME/korvel or ~/.config/korvel; a name with a '/' is used
   as it is. */

/* Writes `value` under `key` into `profile`, flushed to the file before
   the answer. Answers 111 for a value longer than KORVEL_STAMP_MAX
   characters (the file is not touched); else the platform's answer to the
   flush: non-zero written, 0 not. A null `value` removes the stamp. */
int32_t KORVEL_CDECL Korvel_Stamp(const char *profile, const char *key, const char *value);
/* Reads the stamp `key` of `profile` into `out` (KORVEL_STAMP_SIZE bytes:
   at most 79 characters). Answers 0, or 101 with `out` empty when there is
   no such stamp or it is empty. */
int32_t KORVEL_CDECL Korvel_ReadStamp(const char *profile, const char *key, char *out);

#if !defined(_WIN32)
/* --- Native build only --- */

/* Linux has no thread message queue: every wait of the library calls this
   function of the host on each pass, so that a GUI host's main loop keeps
   running during a transmission. 0 removes it. */
typedef void (*KorvelMessagePump)(void);
void Korvel_SetMessagePump(KorvelMessagePump pump);

/* Linux has no Print Setup dialog: when Korvel_Print is asked to let the
   user choose, it calls this function of the host, which writes the chosen
   CUPS destination's name into name (size bytes) and answers non-zero, or
   answers 0 when the user cancelled. Without one the default printer is
   used. 0 removes it. */
typedef int32_t (*KorvelPrinterChooser)(char *name, int32_t size);
void Korvel_SetPrinterChooser(KorvelPrinterChooser chooser);

/* In place of the Abort button of the print window: the running
   Korvel_Print cancels its job and answers 110. Call it from the message
   pump. */
void Korvel_AbortPrint(void);
#endif

#ifdef __cplusplus
}
#endif

#endif
