// The peer's console on UART0: printf-style output through the C library.
#pragma once

// Formats with vsnprintf (at most 31 characters) and writes the text, each
// line feed as carriage return and line feed.
void ConsolePrintf(const char* pcFormat, ...);
