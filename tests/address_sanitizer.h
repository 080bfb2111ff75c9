// Whether the tests run under AddressSanitizer, which reserves terabytes of
// address space: the tests that bound a run's address space or memory skip there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
