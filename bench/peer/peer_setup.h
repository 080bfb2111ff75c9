// The peer's bring-up of UART0 and its pins: the same platform calls, in
// the same order, as the product's ConfigureUART and its console binding.
#pragma once

void ConfigureUART();
