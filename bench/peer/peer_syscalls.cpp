// The system calls that the C library needs on a board with no heap and no
// files. Output goes through the ROM's character put in peer_main.cpp, never
// through a file, so the stubs only have to report failure.
#include <errno.h>

#include <cstddef>

extern "C" {

// No heap: the memory map has none, and formatting into a buffer needs none.
void* _sbrk(std::ptrdiff_t) {
  errno = ENOMEM;
  return reinterpret_cast<void*>(-1);
}

// Where exit ends: the core stays here until the next reset.
[[noreturn]] void _exit(int) {
  for (;;) {
  }
}

// No files: the time-zone parser that mktime brings links the C library's
// stream code, which wants these, but it never reaches a file.
int _write(int, const char*, int) {
  errno = EBADF;
  return -1;
}
int _read(int, char*, int) {
  errno = EBADF;
  return -1;
}
int _close(int) {
  errno = EBADF;
  return -1;
}
long _lseek(int, long, int) {
  errno = EBADF;
  return -1;
}

// __libc_init_array calls these; there are no start files to provide them.
void _init() {}
void _fini() {}

}  // extern "C"
