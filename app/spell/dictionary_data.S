/* The spelling dictionaries built into the client: an affix file and a word
   list per language. The paths come from the build. */
    .section .rodata
#define DICTIONARY_TEXT(name, path) \
    .balign 16; \
    .global tovra_dict_##name; \
tovra_dict_##name: \
    .incbin path; \
tovra_dict_##name##_end: \
    .balign 8; \
    .global tovra_dict_##name##_size; \
tovra_dict_##name##_size: \
    .quad tovra_dict_##name##_end - tovra_dict_##name

DICTIONARY_TEXT(en_us_aff, TOVRA_DICT_EN_US_AFF)
DICTIONARY_TEXT(en_us_dic, TOVRA_DICT_EN_US_DIC)
DICTIONARY_TEXT(en_gb_aff, TOVRA_DICT_EN_GB_AFF)
DICTIONARY_TEXT(en_gb_dic, TOVRA_DICT_EN_GB_DIC)
DICTIONARY_TEXT(es_aff, TOVRA_DICT_ES_AFF)
DICTIONARY_TEXT(es_dic, TOVRA_DICT_ES_DIC)
DICTIONARY_TEXT(fr_aff, TOVRA_DICT_FR_AFF)
DICTIONARY_TEXT(fr_dic, TOVRA_DICT_FR_DIC)
    .section .note.GNU-stack,"",@progbits
