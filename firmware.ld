/* Memory map of the firmware image.
 *
 * Notes
 * - The image runs in place from flash. Flash holds, in this order: the
 *   vector table (exactly at 0), code, constants, and the initialisation
 *   image of the static data. A loader writes flash only: every loadable
 *   segment has its physical addresses in flash.
 * - SRAM holds the stack and the static data, nothing else: no heap, no
 *   .bss. Objects whose value is zero live in .data too, so the run-time
 *   start fills all of them from the flash image at every reset.
 * - The stack sits BELOW the static data (the flipped layout): a stack that
 *   outgrows its size runs off the bottom of SRAM and faults instead of
 *   overwriting the static data.
 *
 *   flash                                   SRAM
 *   +---------------------+ end of image    +---------------------+ __data_end
 *   | .data image (57 B)  | <- __data_load  | .data (57 B)        |   0x20000439
 *   +---------------------+ ......copy....> |  local_tm   36      |
 *   | .rodata             |  at every reset |  _tz        16      |
 *   +---------------------+                 |  g_ui32Base  4      |
 *   | .text               |                 |  bLastWasCR  1      |
 *   +---------------------+ 0x0000026C      +---------------------+ __data_start
 *   | .intvecs (620 B)    |                 | .stack (1024 B)     |   = __STACK_TOP
 *   +---------------------+ 0x00000000      |   grows down  |     |   = __STACK_END
 *                                           |               v     |   0x20000400
 *                                           +---------------------+ __stack
 *                                             (overflow faults)      0x20000000
 *
 * - The four objects of .data are placed by name, in the order in which
 *   they must lie; any other static object would follow them and fail the
 *   size check below.
 * - No global constructors: .init_array must stay empty.
 */

/* ---- Device memory --------------------------------------------------------- */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

/* ---- Tunables ------------------------------------------------------------ */
__STACK_SIZE   = 0x400;      /* 1024 bytes of main stack at the bottom of SRAM */
__VECTORS_SIZE = 155 * 4;    /* 16 core exceptions and 139 device interrupts */
__DATA_SIZE    = 57;         /* local_tm 36 + _tz 16 + g_ui32Base 4 + bLastWasCR 1 */

ENTRY(_c_int00_noargs)

/* Two loadable segments, both stored in flash: the code segment runs where
 * it is stored, the data segment is copied to SRAM by the run-time start.
 * The stack belongs to no segment: a loader has nothing to write there. */
PHDRS
{
  text PT_LOAD;
  data PT_LOAD;
}

SECTIONS
{
  /* ---- Flash ------------------------------------------------------------ */
  .intvecs ORIGIN(FLASH) :
  {
    __intvecs_start = .;
    KEEP(*(.intvecs))
    __intvecs_end = .;
  } > FLASH :text

  .text :
  {
    __text_start = .;
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt)
    __text_end = .;
  } > FLASH :text

  .rodata :
  {
    __rodata_start = .;
    *(.rodata .rodata.*)
    *(.rel.iplt)
    __rodata_end = .;
  } > FLASH :text

  /* Global constructors would land here; the check below rejects them. */
  .init_array :
  {
    __init_array_start = .;
    KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
    __init_array_end = .;
  } > FLASH :text

  /* ---- SRAM ------------------------------------------------------------- */
  .stack ORIGIN(SRAM) (NOLOAD) :
  {
    __stack = .;
    . += __STACK_SIZE;
    __STACK_TOP = .;
    __STACK_END = .;
  } > SRAM :NONE

  /* Runs in SRAM, stored in flash right after the constants. */
  .data : ALIGN(4)
  {
    __data_start = .;
    /* Every object's plain .data is empty (-fdata-sections gives each object
       a section of its own); taken first, it makes the output section carry
       contents from its first input on, though local_tm is zero-valued. */
    KEEP(*(.data))
    *(.bss.*local_tm* .data.*local_tm*)
    *(.data._tz .bss._tz)
    *(.bss.*g_ui32Base* .data.*g_ui32Base*)
    KEEP(*(.bss.*bLastWasCR* .data.*bLastWasCR*))
    *(.data.* .bss .bss.* COMMON .igot.plt)
    __data_end = .;
  } > SRAM AT > FLASH :data

  __data_load = LOADADDR(.data);

  /* ---- Not loaded ------------------------------------------------------- */
  /* Unwind tables: the firmware has no exceptions and no unwinder. */
  /DISCARD/ : { *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*) }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_frame 0 : { *(.debug_frame) }
}

/* ---- Checks: a change that breaks the map fails the link ------------------- */

/* Vector table */
ASSERT(ADDR(.intvecs) == ORIGIN(FLASH),
  "firmware.ld: .intvecs is not at address 0; the core reads the vector table there. Keep .intvecs the first flash section.")
ASSERT(SIZEOF(.intvecs) == __VECTORS_SIZE,
  "firmware.ld: .intvecs is not 155 words (620 bytes); check g_pfnVectors in startup.cpp and that nothing else goes into .intvecs.")

/* Stack */
ASSERT(__stack == ORIGIN(SRAM),
  "firmware.ld: the stack base is not 0x20000000; .stack must be the first SRAM section.")
ASSERT(__STACK_TOP == ORIGIN(SRAM) + __STACK_SIZE && __STACK_END == __STACK_TOP,
  "firmware.ld: the stack top is not 0x20000400; check __STACK_SIZE and the .stack section.")
ASSERT(__STACK_TOP % 8 == 0,
  "firmware.ld: the stack top is not 8-byte aligned, as the procedure call standard requires; make __STACK_SIZE a multiple of 8.")

/* Static data */
ASSERT(__data_start == __STACK_TOP,
  "firmware.ld: .data does not start right above the stack at 0x20000400; nothing may sit between .stack and .data.")
ASSERT(__data_end - __data_start == __DATA_SIZE,
  "firmware.ld: .data is not exactly 57 bytes: a static object was added, removed or resized. Find it in the .map file (section .data) and remove it, or change the memory map and __DATA_SIZE together.")
ASSERT(!DEFINED(__DATA_COPIED) || __DATA_COPIED == __DATA_SIZE,
  "firmware.ld: the run-time start copies a .data of another size than __DATA_SIZE; change kDataSize (platform/device_map.h) and __DATA_SIZE together.")
ASSERT(__data_end <= ORIGIN(SRAM) + LENGTH(SRAM),
  "firmware.ld: .data runs past the end of SRAM.")
ASSERT(__data_load % 4 == 0,
  "firmware.ld: the .data image in flash is not word aligned; the run-time start copies it by words.")

/* Flash */
ASSERT(__init_array_end == __init_array_start,
  "firmware.ld: the image has global constructors (.init_array) and nothing runs them; make those objects constant-initialised (constexpr or constinit).")
ASSERT(__data_load + __DATA_SIZE <= ORIGIN(FLASH) + LENGTH(FLASH),
  "firmware.ld: the image does not fit in flash.")
