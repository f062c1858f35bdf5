// The line scanner against sscanf, the reference: any bytes, read as one line (its text ends at
// the first NUL, as for sscanf), with each of the database's four formats. Both must read the
// same number of fields, the same texts, the same integer, the same amount to the bit, and stop
// at the same place (what "%n" gives when every field is read).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/scan_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    for (const LineFormat format : scan_oracle::kFormats) {
        const std::string difference = scan_oracle::Difference(line, format);
        if (!difference.empty()) {
            std::fprintf(stderr, "format %d, line [%s]: %s\n", static_cast<int>(format),
                         line.c_str(), difference.c_str());
            std::abort();
        }
    }
    return 0;
}
