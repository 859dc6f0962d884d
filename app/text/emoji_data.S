/* The built-in emoji index (JSON) and atlas (PNG), generated at build time
   by tovra-emoji-data. The paths come from the build. */
    .section .rodata
    .balign 16
    .global tovra_emoji_index
tovra_emoji_index:
    .incbin TOVRA_EMOJI_INDEX
tovra_emoji_index_end:
    .balign 16
    .global tovra_emoji_atlas
tovra_emoji_atlas:
    .incbin TOVRA_EMOJI_ATLAS
tovra_emoji_atlas_end:
    .balign 8
    .global tovra_emoji_index_size
tovra_emoji_index_size:
    .quad tovra_emoji_index_end - tovra_emoji_index
    .global tovra_emoji_atlas_size
tovra_emoji_atlas_size:
    .quad tovra_emoji_atlas_end - tovra_emoji_atlas
    .section .note.GNU-stack,"",@progbits
