// One byte of static data beyond the memory map: linked into fwcal by the
// link-must-fail test, which expects firmware.ld to reject it. The test
// links with --require-defined=g_cOneMoreByte, so the byte survives
// --gc-sections as if code used it.
extern "C" {
extern char g_cOneMoreByte;
char g_cOneMoreByte = 1;
}
