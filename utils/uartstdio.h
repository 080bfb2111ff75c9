// Serial console: one UART selected as the console, raw output with every
// line feed sent as carriage return and line feed, and a small printf.
//
// Formats: literal text and "%[0][width]conv" with conv one of c d i u x X p s %.
// Every argument is 32 bits wide: an integer, or for "s" a string pointer.
// On a host with 64-bit pointers, pass the value for "p" as a 32-bit integer.
#pragma once

#include <cstdarg>
#include <cstdint>

// Selects UART 0, 1 or 2 as the console. Does nothing for an absent UART or a
// port above 2, so output keeps going where it went before.
void UARTStdioConfig(std::uint32_t ui32PortNum, std::uint32_t ui32Baud, std::uint32_t ui32SrcClock);

// Writes ui32Len characters, a carriage return before each line feed; returns
// ui32Len. Before any console was selected the characters go nowhere.
std::int32_t UARTwrite(const char* pcBuf, std::uint32_t ui32Len);

void UARTprintf(const char* pcString, ...);
void UARTvprintf(const char* pcString, va_list vaArgP);
