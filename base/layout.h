// Where the program's large zero-filled buffers lie.
#pragma once

// A large static buffer that a run touches little or not at all (a page's
// output buffer, the FastCGI record streams): it goes after the program's
// other zero-filled data. The small variables every run writes then share
// a few pages, instead of lying between the buffers a page fault apiece,
// and a buffer costs a fault only for the pages a run writes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUIB_LARGE_BUFFER __attribute__((section(".lbss")))
#else
#define QUIB_LARGE_BUFFER
#endif
