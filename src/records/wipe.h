// Overwriting secrets (PINs) before their memory is reused or dropped.
#pragma once

#include <cstddef>
#include <string>

// Sets `size` bytes at `bytes` to zero in a way the compiler may not drop as a dead store.
inline void WipeSecret(void* bytes, size_t size) {
    volatile unsigned char* target = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) target[i] = 0;
}

// Zeroes the text's characters, then empties it.
inline void WipeSecret(std::string& secret) {
    WipeSecret(secret.data(), secret.size());
    secret.clear();
}

// Zeroes the vector registers. Copying a text of 16 to 32 bytes (a long PIN into its record)
// passes through them, and they keep those bytes until something else is copied; a later call
// of a variadic function with a floating-point argument (printf of an amount) saves them all on
// the stack, where the PIN would then lie unwiped.
inline void WipeVectorRegisters() {
#if defined(__x86_64__)
    asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
                 "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                 "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
                 "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                 "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
                 "pxor %%xmm15, %%xmm15" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                       "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

// Zeroes the 64 KiB of stack below the caller, which the calls made so far have used and given
// back: a register the compiler or the C library saved there on the way may have held part of a
// PIN.
[[gnu::noinline]] inline void WipeUsedStack() {
    unsigned char area[64 * 1024];
    WipeSecret(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");  // the area counts as read: the wipe stays
}
