/* The DOS program's layout: one image linked at offset 100h of its PSP's segment
   (the start-up code makes CS = DS = ES = SS = the PSP), written out as a flat
   binary, to which the MZ header is added.

   First 64 KB: the start-up code and all other code (CS is never reloaded), the
   read-only data and data of every object but the artwork, the small .bss, and the
   stack. Everything the program touches before flat real mode lies here.
   Above: the artwork's tables (and the self-test's data), reached only through
   pointers once the data segments have flat limits; first among them the two that
   only the building of the ShowState reads (its texture sheet and big texture), next
   to each other, whose memory then holds the Screen's shadow (startup_tables.hpp).
   The show's state itself lies above 1 MB, in an XMS block (high_state.hpp). The
   objects that go above are named by file: *artwork_tables.o and *high_data.o for
   read-only data, *high_data.o for the .bss. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : {
        EXCLUDE_FILE(*artwork_tables.o *high_data.o) *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
    }
    /* Static constructors would need running before the show; there are none. */
    .init : {
        __init_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.* .preinit_array))
        __init_end = .;
    }
    .bss : {
        EXCLUDE_FILE(*high_data.o) *(.bss .bss.* COMMON)
    }
    /* 8 KB: the deepest the show and the recorder go, measured in DOSBox with the
       stack filled beforehand, is under 2 KB; the rest is for interrupt handlers
       (the BIOS's, drivers') that run on whatever stack they interrupt. */
    .stack (NOLOAD) : ALIGN(16) {
        __stack_bottom = .;
        . += 8192;
        __stack_top = .;
    }
    __low_end = .;

    .high ALIGN(16) : {
        __startup_tables_start = .;
        *artwork_tables.o(.rodata.*TextureSheet* .rodata.*BigTexture*)
        __startup_tables_end = .;
        *artwork_tables.o(.rodata .rodata.*)
        *high_data.o(.rodata .rodata.*)
        . = ALIGN(16);
    }
    .high_bss (NOLOAD) : ALIGN(16) {
        __high_bss_start = .;
        *high_data.o(.bss .bss.* COMMON)
        . = ALIGN(16);
        __high_bss_end = .;
    }
    __memory_end = .;

    /* The linker's tables for position-independent code, empty without it. */
    /DISCARD/ : {
        *(.got .got.* .igot.* .iplt .rel.*)
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*)
    }
}

ASSERT(__init_end == __init_start, "static constructors are not run in the DOS build")
ASSERT(__stack_top <= 0xFFF0, "code, small data and stack must fit the first 64 KB")
ASSERT(__memory_end <= 0x90000, "the program does not fit conventional memory")
ASSERT(__startup_tables_end == __startup_tables_start ||
       __startup_tables_end - __startup_tables_start >= 64000, "the Screen's shadow does not fit the start-up tables")
