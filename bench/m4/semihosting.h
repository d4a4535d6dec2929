// Output of the Cortex-M4 bench through ARM semihosting (QEMU: -semihosting-config
// enable=on,target=native): a text line per result and the exit of the emulator. No C library
// I/O, so the bench image links no more of it than the firmware does.
#pragma once
#include <cstdint>

namespace zr_bench {

inline uint32_t semihostingCall(uint32_t op, const void* arg) {
    register uint32_t r0 __asm("r0") = op;
    register const void* r1 __asm("r1") = arg;
    __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

inline void writeText(const char* text) { semihostingCall(0x04, text); }  // SYS_WRITE0

[[noreturn]] inline void exitEmulator() {
    semihostingCall(0x18, reinterpret_cast<const void*>(0x20026));  // SYS_EXIT, ApplicationExit
    for (;;) {
        __asm volatile("");
    }
}

// A line assembled from text and unsigned numbers, written out by flush(). The text is held in
// one static buffer, not on the stack, so that the bench's stack figure is the player's own:
// one line at a time.
class Line {
public:
    Line& operator<<(const char* text) {
        while (*text && used_ < sizeof(buffer_) - 2) buffer_[used_++] = *text++;
        return *this;
    }
    Line& operator<<(uint64_t value) {
        char digits[21];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (n && used_ < sizeof(buffer_) - 2) buffer_[used_++] = digits[--n];
        return *this;
    }
    void flush() {
        buffer_[used_++] = '\n';
        buffer_[used_] = 0;
        writeText(buffer_);
        used_ = 0;
    }

private:
    static inline char buffer_[256];
    static inline unsigned used_ = 0;
};

}  // namespace zr_bench
