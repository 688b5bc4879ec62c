/* A console library that lacks the read-cells procedure (ordinal 36); a
 * program that needs all twelve must refuse to start with it. */
int KBDVIO32_ORDINAL_40(void) { return 0; }
int KBDVIO32_ORDINAL_41(void) { return 0; }
int KBDVIO32_ORDINAL_33(void) { return 0; }
int KBDVIO32_ORDINAL_34(void) { return 0; }
int KBDVIO32_ORDINAL_3(void) { return 1; }
int KBDVIO32_ORDINAL_4(void) { return 1; }
int KBDVIO32_ORDINAL_30(void) { return 0; }
int KBDVIO32_ORDINAL_64(void) { return 0; }
int KBDVIO32_ORDINAL_9(void) { return 0; }
int KBDVIO32_ORDINAL_1(void) { return 0; }
int KBDVIO32_ORDINAL_2(void) { return 0; }
