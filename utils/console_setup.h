// The console's bring-up: UART0 on PA0 and PA1 at the console's rate, bound
// as the console of utils/uartstdio.h.
#pragma once

void ConfigureUART();
