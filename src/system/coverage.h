// In the coverage build only, the counters of a run that ends without exit (by _exit, or by a
// signal raised again with its default action) are written out first, so such runs count too.
#pragma once

#ifdef ABM_COVERAGE
extern "C" void __gcov_dump(void);
inline void system_FlushCoverage() {
    __gcov_dump();
}
#else
inline void system_FlushCoverage() {}
#endif
