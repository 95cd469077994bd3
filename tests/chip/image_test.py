#!/usr/bin/env python3
"""Checks of the chip image that no emulator run shows: image_test.py BUILD_CHIP BUILD_MPS2.

The vector table where the processor boots (stack pointer at the top of DTCM, the reset vector
at the start-up code, the tick and console vectors at the firmware's handlers), the flash map
of the image (options sector zeros, nothing in program memory or beyond), and the link that
must fail when the code would pass 0x08100000.
"""
import os
import struct
import subprocess
import sys

FLASH = 0x08000000
PROGRAM_MEMORY = 0x08100000
DTCM_TOP = 0x20020000
IRQ_USART3 = 39


def symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True)
    syms = {}
    for line in out.stdout.splitlines():
        f = line.split()
        if len(f) == 3:
            syms[f[2]] = int(f[0], 16)
    return syms


def vectors(image, count):
    return struct.unpack_from(f"<{count}I", image, 0)


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}" + (f": {detail}" if detail else ""))


def main():
    chip, mps2 = sys.argv[1], sys.argv[2]
    c = Checks()
    elf = os.path.join(chip, "ostrel.elf")
    with open(os.path.join(chip, "ostrel.bin"), "rb") as f:
        image = f.read()
    syms = symbols(elf)
    v = vectors(image, 16 + IRQ_USART3 + 1)
    c.check("stack pointer at the top of DTCM", v[0] == DTCM_TOP, hex(v[0]))
    c.check("reset vector is the start-up code (Thumb)", v[1] == syms["Reset_Handler"] | 1, hex(v[1]))
    c.check("reset vector in the code sectors", 0x08040000 <= v[1] < PROGRAM_MEMORY, hex(v[1]))
    c.check("hard fault vector", v[3] == syms["HardFault_Handler"] | 1, hex(v[3]))
    c.check("SysTick vector is the firmware's tick", v[15] == syms["SysTick_Handler"] | 1, hex(v[15]))
    c.check("USART3 vector is the firmware's console handler",
            v[16 + IRQ_USART3] == syms["USART3_IRQHandler"] | 1, hex(v[16 + IRQ_USART3]))
    table_end = 4 * (16 + 150)
    c.check("rest of sector 0 is zeros", image[table_end:0x20000] == bytes(0x20000 - table_end))
    c.check("options sector is zeros (first start restores the factory settings)",
            image[0x20000:0x40000] == bytes(0x20000))
    c.check("image ends before program memory", FLASH + len(image) <= PROGRAM_MEMORY,
            hex(FLASH + len(image)))
    c.check("code starts at sector 2", syms.get("Reset_Handler", 0) >= 0x08040000)

    msyms = symbols(os.path.join(mps2, "ostrel.elf"))
    out = subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", "-j", ".vectors",
                          os.path.join(mps2, "ostrel.elf"), "/dev/stdout"],
                         check=True, capture_output=True).stdout
    mv = vectors(out, 2)
    c.check("emulator image: stack pointer", mv[0] == DTCM_TOP, hex(mv[0]))
    c.check("emulator image: reset vector", mv[1] == msyms["Reset_Handler"] | 1, hex(mv[1]))

    # Too much code must not link.
    p = subprocess.run(["cmake", "--build", chip, "--target", "ostrel_too_big.elf"],
                       capture_output=True, text=True)
    c.check("code past 0x08100000 fails the link", p.returncode != 0)
    c.check("the link names the reason",
            "the firmware passes 0x08100000, where program memory begins" in p.stdout + p.stderr,
            (p.stdout + p.stderr)[-400:])

    print(f"image: {c.passed} passed, {c.failed} failed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
