// rand() and srand() for the image, with the C library's own generator: newlib's
//   next = next × 6364136223846793005 + 1 (64 bits, starting at 1), result (next >> 32) & 0x7fffffff.
// newlib-nano keeps that state in its per-thread record, which it allocates on first use
// through malloc; defining both functions here keeps the heap allocator out of the image while
// every call returns exactly what newlib's rand() returns.
#include <cstdint>
#include <cstdlib>

// The generator's state, under a plain name so that the firmware checks can reset it in the
// running image and compare the sequence with the host's.
extern "C" uint64_t zr_rand_next;
uint64_t zr_rand_next = 1;

extern "C" void srand(unsigned seed) { zr_rand_next = seed; }

extern "C" int rand() {
    zr_rand_next = zr_rand_next * 6364136223846793005ull + 1u;
    return static_cast<int>((zr_rand_next >> 32) & 0x7fffffffu);
}
