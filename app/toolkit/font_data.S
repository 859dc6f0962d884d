/* The fonts built into the client: Inter Regular and SemiBold, DejaVu
   Sans for characters Inter lacks, and DejaVu Sans Mono for monospace text.
   The paths come from the build. */
    .section .rodata
    .balign 16
    .global tovra_font_inter_regular
tovra_font_inter_regular:
    .incbin TOVRA_INTER_REGULAR
tovra_font_inter_regular_end:
    .balign 16
    .global tovra_font_inter_semibold
tovra_font_inter_semibold:
    .incbin TOVRA_INTER_SEMIBOLD
tovra_font_inter_semibold_end:
    .balign 16
    .global tovra_font_dejavu_sans
tovra_font_dejavu_sans:
    .incbin TOVRA_DEJAVU_SANS
tovra_font_dejavu_sans_end:
    .balign 16
    .global tovra_font_dejavu_mono
tovra_font_dejavu_mono:
    .incbin TOVRA_DEJAVU_MONO
tovra_font_dejavu_mono_end:
    .balign 8
    .global tovra_font_inter_regular_size
tovra_font_inter_regular_size:
    .quad tovra_font_inter_regular_end - tovra_font_inter_regular
    .global tovra_font_inter_semibold_size
tovra_font_inter_semibold_size:
    .quad tovra_font_inter_semibold_end - tovra_font_inter_semibold
    .global tovra_font_dejavu_sans_size
tovra_font_dejavu_sans_size:
    .quad tovra_font_dejavu_sans_end - tovra_font_dejavu_sans
    .global tovra_font_dejavu_mono_size
tovra_font_dejavu_mono_size:
    .quad tovra_font_dejavu_mono_end - tovra_font_dejavu_mono
    .section .note.GNU-stack,"",@progbits
