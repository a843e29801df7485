/* The packed program's starter: one read-only, executable segment that begins with the ELF header,
   so the whole program is the file's first bytes and the packed data can follow them. Pages of
   4 KiB: a smaller page size lets the kernel map a later page over this one. */
ENTRY(_start)
PHDRS {
  code PT_LOAD FILEHDR PHDRS FLAGS(5);
  stack PT_GNU_STACK FLAGS(6);
}
SECTIONS {
  . = 0x400000 + SIZEOF_HEADERS;
  .text : { *(.text.start) *(.text .text.*) *(.rodata .rodata.*) } :code
  .data : { *(.data .data.* .bss .bss.* COMMON) } :code
  /DISCARD/ : { *(.note .note.* .comment .eh_frame .eh_frame_hdr .gnu.hash .hash .dynsym .dynstr) }
}
ASSERT(SIZEOF(.data) == 0, "the starter must have no writable data: it runs from one read-only segment")
