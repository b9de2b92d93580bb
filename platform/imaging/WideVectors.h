#pragma once
// Loops over a row's pixels in plain vectors of the compiler's; on x86 a function marked
// MIRELO_WIDE_VECTORS is built twice, and the wider vectors and fused multiply-adds of
// processors since 2013 are used where the processor has them.
// Not under the thread checker: the choice between the two is made while the program is
// loaded, before the checker's runtime is up, and the program would crash at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define MIRELO_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define MIRELO_WIDE_VECTORS
#endif
