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
