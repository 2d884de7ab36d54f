// Loads a library with a thread-local block, steers malloc so that the block lands 16 bytes past a
// page boundary (where the sanitizer runtime can mistake the 16 bytes before it for a header of
// old glibc versions), touches the block and ends. The leak check at exit must finish: exit
// status 0 with nothing leaked, where a misread block makes its tracer die.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kBlockSize = 24, kTries = 100000 };

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    char* (*touchBlock)(void) = (char* (*)(void))dlsym(library, "touchBlock");
    if (!touchBlock) {
        fprintf(stderr, "no touchBlock in %s\n", argv[1]);
        return 2;
    }
    // The block is malloc'd at the size of the library's thread locals, from the same size class
    // as these; allocate until the next chunk of the class starts 16 bytes past a page.
    static void* taken[kTries];
    int count = 0;
    uintptr_t stride = 0;
    while (count < kTries) {
        taken[count] = malloc(kBlockSize);
        if (count > 0) stride = (uintptr_t)taken[count] - (uintptr_t)taken[count - 1];
        ++count;
        if (stride && ((uintptr_t)taken[count - 1] + stride) % 4096 == 16) break;
    }
    const uintptr_t block = (uintptr_t)touchBlock();
    for (int i = 0; i < count; ++i) free(taken[i]);
    if (block % 4096 != 16) {
        fprintf(stderr, "the block landed at %#lx, not 16 bytes past a page: the allocator placed it elsewhere\n",
                (unsigned long)block);
        return 1;
    }
    printf("the block is at %#lx\n", (unsigned long)block);
    return 0;
}
