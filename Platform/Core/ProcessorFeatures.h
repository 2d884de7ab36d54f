#pragma once
// What the processor offers beyond what the build may assume of every processor it runs on, for
// the loops that have a wider form compiled for it ([[gnu::target("avx2")]]).

// Whether the processor has AVX2, asked once a run. Never on a build for another architecture.
inline bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}
