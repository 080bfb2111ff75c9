/* Memory map of the peer image: the product's flash and SRAM, the same
 * 1024-byte stack at the bottom of SRAM, and above it whatever static data
 * the C library brings (.data stored in flash, .bss cleared at start-up).
 * Sections are laid out the way a usual C-library build lays them out,
 * unwind tables and initialisation arrays included. */

__FLASH_ORIGIN = 0x00000000;
__SRAM_ORIGIN  = 0x20000000;
__STACK_SIZE   = 0x400;
__VECTORS_SIZE = 155 * 4;

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

ENTRY(Reset_Handler)

PHDRS
{
  text PT_LOAD;
  data PT_LOAD;
}

SECTIONS
{
  .intvecs __FLASH_ORIGIN : { KEEP(*(.intvecs)) } > FLASH :text

  .text :
  {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.iplt)
  } > FLASH :text

  .rel.dyn : { *(.rel.iplt) } > FLASH :text

  .rodata : { *(.rodata .rodata.*) } > FLASH :text

  .ARM.extab : { *(.ARM.extab .ARM.extab.*) } > FLASH :text
  .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) } > FLASH :text

  .init_array :
  {
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*) .init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*) .fini_array))
    __fini_array_end = .;
  } > FLASH :text

  .stack __SRAM_ORIGIN (NOLOAD) :
  {
    __stack = .;
    . += __STACK_SIZE;
    __STACK_TOP = .;
  } > SRAM :NONE

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    *(.igot.plt)
    . = ALIGN(4);
    __data_end = .;
  } > SRAM AT > FLASH :data
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > SRAM :NONE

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

ASSERT(ADDR(.intvecs) == __FLASH_ORIGIN && SIZEOF(.intvecs) == __VECTORS_SIZE,
  "peer.ld: the vector table must be 155 words at address 0, as in the product.")
ASSERT(__STACK_TOP == 0x20000400 && __data_start == __STACK_TOP,
  "peer.ld: the stack must take the first 1024 bytes of SRAM, static data right above it.")
