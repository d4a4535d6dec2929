// rand() and srand() for the image, with the C library's own generator: newlib's
//   next = next × 6364136223846793005 + 1 (64 bits, starting at 1), result (next >> 32) & 0x7fffffff.
// newlib-nano keeps that state in its per-thread record, which it allocates on first use
// through malloc; defining both functions here keeps the heap allocator out of the image while
// every call returns exactly what newlib's rand() returns.
#include <cstdint>
#include <cstdlib>

namespace {
uint64_t randNext = 1;
}

extern "C" void srand(unsigned seed) { randNext = seed; }

extern "C" int rand() {
    randNext = randNext * 6364136223846793005ull + 1u;
    return static_cast<int>((randNext >> 32) & 0x7fffffffu);
}
