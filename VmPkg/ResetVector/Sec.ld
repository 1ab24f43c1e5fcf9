/* The last 64 KB of the 4 GB space: C code and read-only data from its
 * bottom; the mode switches, the descriptor table and the reset vector at
 * its top, within a 16-bit jump of the reset vector. SEC has no writable
 * data; the assertion below keeps it so. */
ENTRY(ResetVector)
SECTIONS
{
  . = VM_SEC_BASE;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) *(.data.rel.ro .data.rel.ro.*) *(.got .got.*) }
  .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }
  ASSERT(SIZEOF(.data) == 0, "SEC must not have writable data: it runs from flash")
  .reset16 (VM_SEC_BASE + VM_SEC_SIZE - 0x400) : { *(.reset16.text) *(.reset16.gdt) }
  ASSERT(ADDR(.rodata) + SIZEOF(.rodata) <= ADDR(.reset16), "SEC code overlaps the mode switch")
  .resetvector (VM_SEC_BASE + VM_SEC_SIZE - 16) : { KEEP(*(.resetvector)) }
  ASSERT(ADDR(.reset16) + SIZEOF(.reset16) <= ADDR(.resetvector), "the mode switch is too long")
  GdtDescriptorOffset = GdtDescriptor - VM_SEC_BASE;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.got.plt) *(.igot*) }
}
