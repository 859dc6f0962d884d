/* The install script, built in byte for byte. The path comes from the build. */
    .section .rodata
    .global tovra_install_script
tovra_install_script:
    .incbin TOVRA_INSTALL_SCRIPT
tovra_install_script_end:
    .balign 8
    .global tovra_install_script_size
tovra_install_script_size:
    .quad tovra_install_script_end - tovra_install_script
    .section .note.GNU-stack,"",@progbits
