// The small bank the tests that run the real binary from outside start it on, with what they
// all share.
#pragma once

#include "support/harness.h"

// One card with one account holding $100.00.
inline constexpr char kBank[] = "AddCustomer 12345678 7396\n"
                                "AddAccount 12345678 0 100000000001\n"
                                "AddCash 12345678 100000000001 100.00\n";
