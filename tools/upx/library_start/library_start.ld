/* The packed library's start routine: one block of position-independent code linked at address 0,
   its parameter record first, so the packer can copy it into a segment of its own anywhere and
   find the entry at the same offset. Whatever else the link makes (the dynamic tables of a shared
   link) lies outside .text and is not taken. */
ENTRY(LibraryStart)
PHDRS {
  code PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  dynamic PT_DYNAMIC FLAGS(6);
}
SECTIONS {
  . = 0;
  .text : {
    kivano_library_segment = .;
    . += 192;
    *(.text.entry) *(.text .text.*) *(.rodata .rodata.*)
  } :code
  .data : { *(.data .data.* .bss .bss.* COMMON) } :data
  .dynamic : { *(.dynamic) } :data :dynamic
  /DISCARD/ : { *(.note .note.* .comment .eh_frame .eh_frame_hdr) }
}
ASSERT(SIZEOF(.data) == 0, "the start routine must have no writable data: it runs from a read-only segment")
