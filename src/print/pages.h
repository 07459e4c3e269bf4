// The page loop of card printing: the card's text laid out page by page,
// each page breaking after the last whole file line that fits.
#pragma once
#include <cstdint>

#include "platform/printer.h"

// Prints text, up to its first NUL, on dc from its already started first
// page on, with pages of pageHeight device units and lines wrapped at the
// right edge right. Every page but the last is ended and the next started;
// the last is left open for the caller to end.
void PrintPages(PrinterDC dc, const char *text, int pageHeight, int right);
