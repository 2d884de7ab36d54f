// A library with a thread-local block of its own, allocated by the dynamic linker on first use.
__thread char block[24];

char* touchBlock(void);
char* touchBlock(void) {
    block[0] = 1;
    return block;
}
