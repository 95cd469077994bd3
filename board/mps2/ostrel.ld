/* ostrel.ld - the emulator image for qemu's mps2-an500 (loaded with -kernel).
 *
 * Code, constant data and the vector table in the 4 MB SSRAM1 at 0; the firmware's data, the
 * C library's allocator and the stack in 128 KB at the bottom of SSRAM2/3, sized as the chip's
 * DTCM so that stack depth behaves the same; the heap, the flash model and backup SRAM are
 * used through the addresses in board/mps2/map.h and lie outside everything placed here; the
 * interpreter's decoded program text (.decode) lies above the data, as the chip's D2 SRAM. */
MEMORY
{
  CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  DTCM (rw)  : ORIGIN = 0x20000000, LENGTH = 128K
  DECODE (rw) : ORIGIN = 0x20020000, LENGTH = 288K
}

__stack_min = 64K;

ENTRY(Reset_Handler)

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > CODE

  .text :
  {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
  } > CODE

  .rodata : ALIGN(8)
  {
    *(.rodata .rodata.*)
    . = ALIGN(8);
  } > CODE

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > CODE
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > CODE

  .init_array : ALIGN(4)
  {
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    KEEP(*(.fini_array*))
  } > CODE

  .data : ALIGN(8)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(8);
    __data_end = .;
  } > DTCM AT > CODE
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(8)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > DTCM

  .decode (NOLOAD) : ALIGN(8) { *(.decode) } > DECODE

  __heap_start = ALIGN(__bss_end, 8);
  __stack_top = ORIGIN(DTCM) + LENGTH(DTCM);
  __heap_end = __stack_top - __stack_min;

  /DISCARD/ : { *(.ARM.attributes) }
}

ASSERT(__heap_start <= __heap_end, "ostrel.ld: static data leaves the stack less than its minimum")
