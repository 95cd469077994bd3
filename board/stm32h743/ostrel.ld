/* ostrel.ld - the chip image of the STM32H743 (2 MB flash in two banks of eight 128 KB sectors).
 *
 * Flash: the vector table in sector 0 (the rest of the sector zeros); the options sector, all
 * zeros, so the first start after loading an image finds no options and sets the factory
 * defaults; code and constant data from sector 2 up to 0x08100000, where program memory (bank 2,
 * sectors 0-3) begins; saved variables at 0x08180000. Neither of the last two is in the image.
 * RAM: the firmware's data, the C library's allocator and the stack in the 128 KB DTCM; the
 * AXI SRAM is the interpreter's heap and variable table, used through its address alone; the
 * D2 SRAM holds the interpreter's decoded program text (.decode, never loaded nor cleared). */
MEMORY
{
  VECTORS (rx) : ORIGIN = 0x08000000, LENGTH = 128K
  OPTIONS (r)  : ORIGIN = 0x08020000, LENGTH = 128K
  CODE (rx)    : ORIGIN = 0x08040000, LENGTH = 1024K
  DTCM (rw)    : ORIGIN = 0x20000000, LENGTH = 128K
  AXISRAM (rw) : ORIGIN = 0x24000000, LENGTH = 512K
  D2SRAM (rw)  : ORIGIN = 0x30000000, LENGTH = 288K
  BKPSRAM (rw) : ORIGIN = 0x38800000, LENGTH = 4K
}

__program_memory = 0x08100000;
/* Stack the firmware may need at the least: deep expressions in nested user functions. The
 * allocator gets what is left between the static data and this. */
__stack_min = 64K;

ENTRY(Reset_Handler)

SECTIONS
{
  .vectors :
  {
    KEEP(*(.vectors))
    . = ORIGIN(VECTORS) + LENGTH(VECTORS);
  } > VECTORS =0x00

  .options :
  {
    LONG(0)
    . = ORIGIN(OPTIONS) + LENGTH(OPTIONS);
  } > OPTIONS =0x00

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
  __code_end = LOADADDR(.data) + SIZEOF(.data);

  .bss (NOLOAD) : ALIGN(8)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > DTCM

  .decode (NOLOAD) : ALIGN(8) { *(.decode) } > D2SRAM

  __heap_start = ALIGN(__bss_end, 8);
  __stack_top = ORIGIN(DTCM) + LENGTH(DTCM);
  __heap_end = __stack_top - __stack_min;

  /DISCARD/ : { *(.ARM.attributes) }
}

ASSERT(__code_end <= __program_memory,
       "ostrel.ld: the firmware passes 0x08100000, where program memory begins")
ASSERT(__heap_start <= __heap_end,
       "ostrel.ld: static data leaves the stack less than its minimum in DTCM")
