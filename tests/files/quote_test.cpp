// Names in diagnostics: a plain name is only put in single quotes, as every message always showed
// it; a name with bytes a terminal acts on comes out on one line, every such byte as a C escape,
// in a form a shell reads back as the same bytes.
#include "files/quote.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Quote, ShowsEveryNameOnOneLineWithNoByteATerminalActsOn) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"mydatabase.txt", "'mydatabase.txt'"},
        {"/dev/fd/63", "'/dev/fd/63'"},
        {"", "''"},
        {"with space", "'with space'"},
        {"it's", "\"it's\""},
        {"it's $HOME", "'it'\\''s $HOME'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"abm: fake\nabm: fake line", "'abm: fake'$'\\n''abm: fake line'"},
        {"\x1b[2Jx", "''$'\\033''[2Jx'"},
        {"bell\a", "'bell'$'\\a'"},
        {"tab\there\r\n", "'tab'$'\\t''here'$'\\r\\n'"},
        {"caf\xc3\xa9", "'caf'$'\\303\\251'"},
        {"del\x7f", "'del'$'\\177'"},
        {"it's\n", "'it'\\''s'$'\\n'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string shown = files_Quote(c.name.c_str());
        EXPECT_EQ(shown, c.shown);
        for (const char byte : shown) {
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << static_cast<int>(byte);
        }
    }
}

// What a user pastes from the message into bash names the file again.
TEST(Quote, BashReadsTheQuotedNameBackAsTheSameBytes) {
    if (access("/usr/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    const std::string names[] = {"a\nb", "it's", "it's $HOME", "\x1b[2Jx", "tab\t\r\n", "\x01"};
    for (const std::string& name : names) {
        SCOPED_TRACE(files_Quote(name.c_str()));
        const std::string script = "printf %s " + files_Quote(name.c_str());
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl("/usr/bin/bash", "bash", "--norc", "--noprofile", "-c", script.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string read;
        char chunk[256];
        for (ssize_t count; (count = ::read(out[0], chunk, sizeof chunk)) > 0;) {
            read.append(chunk, static_cast<size_t>(count));
        }
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(read, name);
    }
}

}  // namespace
