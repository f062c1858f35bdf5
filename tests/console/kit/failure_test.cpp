// The one way out with the console kit's steps around it: the screens drawn so far first, then
// the one reason, status 1; a failure while the first is being reported adds nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "console/kit/terminal.h"
#include "journal/journal.h"
#include "system/fail.h"

namespace {

struct FailureCase {
    const char* name;
    void (*fail)();
    const char* said;  // all of standard error and standard output, in the order written
};

const FailureCase kFailures[] = {
    {"a plain reason after the screen", [] { system_Fail("out of memory"); },
     "^screen drawn\nabm: out of memory\n$"},
    {"a reason with the system's text", [] { system_Fail("cannot read keys", EIO); },
     "^screen drawn\nabm: cannot read keys: Input/output error\n$"},
    {"a journal that cannot be written",
     [] {
         if (!journal_Adopt(open("/dev/full", O_WRONLY | O_APPEND | O_CLOEXEC), "/dev/full").ok())
             std::exit(3);
         journal_Day();
     },
     "^screen drawn\nabm: cannot write journal '/dev/full': No space left on device\n$"},
    // The steps write the journal's "end" line, which fails too: the first reason stays the one.
    {"the end line failing while another failure is reported",
     [] {
         if (!journal_Adopt(open("/dev/full", O_WRONLY | O_APPEND | O_CLOEXEC), "/dev/full").ok())
             std::exit(3);
         system_Fail("cannot read keys", EIO);
     },
     "^screen drawn\nabm: cannot read keys: Input/output error\n$"},
};

TEST(FailureDeathTest, SaysTheOneReasonAfterTheScreensAndEndsWithStatusOne) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                console_HandleFailures();
                journal_SetFailureHandler(nullptr);
                // Standard output joins standard error, which the test reads, still unflushed.
                if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) std::exit(4);
                std::fputs("screen drawn\n", stdout);
                c.fail();
                std::exit(0);
            },
            testing::ExitedWithCode(1), c.said);
    }
}

}  // namespace
