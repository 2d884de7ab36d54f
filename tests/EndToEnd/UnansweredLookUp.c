// Preloaded into the client by an end-to-end script: the look-up of one made-up name, as a DNS
// server would answer it.
//
//   TW_LOOK_UP_NAME      the made-up name
//   TW_LOOK_UP_SILENCE   a file: while it exists, a look-up of the name never returns (the DNS
//                        server does not answer); while it does not, the name stands for 127.0.0.1
//
// Every look-up of the name that goes unanswered first adds a line to the file TW_LOOK_UP_LOG.
// With TW_LOOK_UP_SECONDS, an unanswered look-up gives up after that many seconds, as the
// resolver's own time-outs would (for measuring a slow DNS server rather than a dead one). Any
// other name is the C library's to look up.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*LookUp)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
    const LookUp library = (LookUp)dlsym(RTLD_NEXT, "getaddrinfo");
    const char* name = getenv("TW_LOOK_UP_NAME");
    if (!node || !name || strcmp(node, name) != 0) return library(node, service, hints, result);
    const char* silence = getenv("TW_LOOK_UP_SILENCE");
    if (!silence || access(silence, F_OK) != 0) return library("127.0.0.1", service, hints, result);
    const char* log = getenv("TW_LOOK_UP_LOG");
    FILE* file = log ? fopen(log, "a") : NULL;
    if (file) {
        fprintf(file, "unanswered %s\n", node);
        fclose(file);
    }
    const char* seconds = getenv("TW_LOOK_UP_SECONDS");
    if (!seconds) {
        for (;;) pause();
    }
    unsigned left = (unsigned)atoi(seconds);
    while (left > 0) left = sleep(left);
    return EAI_AGAIN;
}
