// The AddressSanitizer runtime's own defaults for every program of a sanitized tree; ASAN_OPTIONS
// still sets anything, these included.
//
// intercept_tls_get_addr=0: clang 14's runtime guesses where a loaded library's thread-local block
// starts by reading the 16 bytes before it as the header glibc 2.19-2.24 put there. Today's glibc
// takes the block from malloc, and when one lands 16 bytes past a page boundary the runtime reads
// its own chunk header as the block's start; the leak check at exit then scans from that number
// and its tracer dies (now and then in the GPU tests, from a block of Mesa's driver). Nothing is
// lost for the leak check: blocks the dynamic linker allocated count as reachable and are scanned
// all the same.
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
