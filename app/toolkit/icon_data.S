/* The window icon: the logo rasterised at build time (128 x 128 RGBA). */
    .section .rodata
    .balign 16
    .global tovra_window_icon
tovra_window_icon:
    .incbin TOVRA_WINDOW_ICON
tovra_window_icon_end:
    .balign 8
    .global tovra_window_icon_size
tovra_window_icon_size:
    .quad tovra_window_icon_end - tovra_window_icon
    .section .note.GNU-stack,"",@progbits
