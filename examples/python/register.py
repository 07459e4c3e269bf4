#!/usr/bin/env python3
"""Registers a card with the native library, libkorvel.so, from Python
through ctypes and nothing else: the prototypes below are korvel.h's, the
status reports are printed as they come, and the answer is the exit status.

  register.py CARD --phone NUMBER [--customer NUMBER] [--port 1-4]
              [--verbosity 0-4] [--codes] [--library PATH]

COM1 to COM4 are the devices that $KORVEL_COM1 to $KORVEL_COM4 name, for
example the ptys of korvel-line. Ctrl-C aborts: the library hangs up and
answers 110.
"""
import argparse
import ctypes
import ctypes.util
import signal
import sys

# korvel.h's ResultCode, by number.
RESULTS = {
    0: "KORVEL_OK", 101: "KORVEL_NO_FILE", 102: "KORVEL_BUSY", 104: "KORVEL_NO_MODEM",
    105: "KORVEL_NO_MEMORY", 106: "KORVEL_DIAL_FAILED", 107: "KORVEL_LOGIN_FAILED",
    108: "KORVEL_SEND_FAILED", 109: "KORVEL_NOT_HUNG_UP", 110: "KORVEL_ABORTED",
}
KORVEL_MESSAGE_SIZE = 81

# Every export but Korvel_Hardware is cdecl, as is the callback on Linux
# (KORVEL_STDCALL is empty there): CDLL and CFUNCTYPE. Windows: see README.md.
StatusCallback = ctypes.CFUNCTYPE(None, ctypes.c_ssize_t)   # intptr_t report
MessagePump = ctypes.CFUNCTYPE(None)


def load(path):
    lib = ctypes.CDLL(path)
    i32, u32, text = ctypes.c_int32, ctypes.c_uint32, ctypes.c_char_p
    lib.Korvel_Transmit.argtypes = [i32, ctypes.c_void_p, StatusCallback, i32, text, text, text,
                                    i32, i32, i32, i32, i32, i32, u32]
    lib.Korvel_Transmit.restype = i32
    lib.Korvel_Abort.argtypes = []
    lib.Korvel_Abort.restype = None
    lib.Korvel_InfoCodes.argtypes = [i32]
    lib.Korvel_InfoCodes.restype = None
    lib.Korvel_CodeToString.argtypes = [i32, ctypes.c_char_p]
    lib.Korvel_CodeToString.restype = i32
    lib.Korvel_SetMessagePump.argtypes = [MessagePump]
    lib.Korvel_SetMessagePump.restype = None
    return lib


def main():
    parser = argparse.ArgumentParser(description="Register a card over a modem.")
    parser.add_argument("card")
    parser.add_argument("--phone", required=True)
    parser.add_argument("--customer", default="")
    parser.add_argument("--port", type=int, default=1)
    parser.add_argument("--verbosity", type=int, default=2)
    parser.add_argument("--codes", action="store_true", help="take message numbers, not texts")
    parser.add_argument("--library", default=ctypes.util.find_library("korvel") or "libkorvel.so.1")
    args = parser.parse_args()
    lib = load(args.library)

    def show(report):
        if not args.codes:
            # The text lives in the library's buffer until the next report.
            print("  " + ctypes.string_at(report).decode("cp1252"), flush=True)
        elif report != 0:   # 0: the waits' heartbeat or a debugging text
            # Converted while the callback runs, the placeholders hold what
            # the status window would show.
            text = ctypes.create_string_buffer(KORVEL_MESSAGE_SIZE)
            lib.Korvel_CodeToString(report, text)
            print("  %d %s" % (report, text.value.decode("cp1252")), flush=True)

    # ctypes frees a callback's C entry point when its Python object is
    # collected, and the library keeps only that bare pointer: a temporary
    # would leave it calling freed memory. These names hold both objects
    # for as long as the library may call them.
    callback = StatusCallback(show)
    # Python runs a signal handler only between its own instructions, never
    # inside the long C call: the pump, called on every pass of the
    # library's waits, gives it that turn, and the handler asks for the abort.
    pump = MessagePump(lambda: None)
    lib.Korvel_SetMessagePump(pump)
    signal.signal(signal.SIGINT, lambda *_: lib.Korvel_Abort())

    lib.Korvel_InfoCodes(1 if args.codes else 0)
    rc = lib.Korvel_Transmit(0, None, callback, args.verbosity, args.card.encode(), args.phone.encode(),
                             args.customer.encode(), 3, 60, args.port, 2400, 2, 1024, 0)
    lib.Korvel_SetMessagePump(MessagePump())
    print("answer: %d %s" % (rc, RESULTS.get(rc, "")))
    return rc


if __name__ == "__main__":
    sys.exit(main())
