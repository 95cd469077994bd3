/* firmware.ld - gathers the firmware library's writable data into two output sections of the
 * ostrel executable, so main can snapshot them at the first start and put them back at every
 * system reset, as the chip's start-up code copies .data and clears .bss. Added to the default
 * linker script (INSERT); the archive pattern picks the firmware's objects and no others, and
 * the wildcards catch .data.rel.local (pointers in position-independent code), COMDAT
 * (.data.NAME / .bss.NAME of inline variables) and -fdata-sections alike. The interpreter's
 * decoded program text (.bss.decode) stays out of the snapshot: on the chip it is memory that
 * a reset does not clear, and copying it at every start would cost more than the start. */
SECTIONS
{
  fw_data : {
    __ostrel_fw_data_start = .;
    *libostrel_fw.a:*(.data .data.* .gnu.linkonce.d.*)
    __ostrel_fw_data_end = .;
  }
}
INSERT AFTER .data;
SECTIONS
{
  fw_decode (NOLOAD) : {
    *libostrel_fw.a:*(.bss.decode)
  }
  fw_bss : {
    __ostrel_fw_bss_start = .;
    *libostrel_fw.a:*(.bss .bss.* .gnu.linkonce.b.* COMMON)
    __ostrel_fw_bss_end = .;
  }
}
INSERT AFTER .bss;
