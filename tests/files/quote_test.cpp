// Names in diagnostics: a plain name is only put in single quotes, as every message always showed
// it; a name with bytes a terminal acts on comes out on one line, every such byte as a C escape,
// in a form a shell reads back as the same bytes.
#include "files/quote.h"
#include "support/launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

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
        // Inside double quotes, an interactive bash takes ! for a history expansion.
        {"it's!", "'it'\\''s!'"},
        {"it's!x", "'it'\\''s!x'"},
        {"wow!", "'wow!'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"abm: fake\nabm: fake line", "'abm: fake'$'\\n''abm: fake line'"},
        {"\x1b[2Jx", "''$'\\033''[2Jx'"},
        {"bell\a", "'bell'$'\\a'"},
        {"tab\there\r\n", "'tab'$'\\t''here'$'\\r\\n'"},
        {"caf\xc3\xa9", "'caf'$'\\303\\251'"},
        {"del\x7f", "'del'$'\\177'"},
        {"it's\n", "'it'\\''s'$'\\n'"},
        // The C1 controls, alone or as UTF-8, and bytes that are no UTF-8 at all.
        {"x\x85y", "'x'$'\\205''y'"},
        {"x\xc2\x9b"
         "2J",
         "'x'$'\\302\\233''2J'"},
        {std::string("a\0b", 3), "'a'$'\\000''b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string shown = files_Quote(std::string_view(c.name));
        EXPECT_EQ(shown, c.shown);
        for (const char byte : shown) {
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << static_cast<int>(byte);
        }
    }
}

// The name at the head of a NAME:LINE line: as it is where a terminal shows it as it is (printable
// ASCII, whole UTF-8 characters), quoted where a byte would act on the terminal or is no UTF-8.
TEST(Quote, ANameAtTheHeadOfALineIsAsItIsOnlyWhenEveryCharacterPrints) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"banks/north.txt", "banks/north.txt"},
        {"with space and it's", "with space and it's"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},                            // U+00E9
        {"\xe2\x82\xac\xf0\x9f\x8f\xa6", "\xe2\x82\xac\xf0\x9f\x8f\xa6"},  // U+20AC, U+1F3E6
        {"\xc2\xa0", "\xc2\xa0"},  // U+00A0, the first past C1
        {"a\nb", "'a'$'\\n''b'"},
        {"del\x7f", "'del'$'\\177'"},
        {"c1\xc2\x85", "'c1'$'\\302\\205'"},                      // U+0085 as UTF-8
        {"c1\xc2\x9f", "'c1'$'\\302\\237'"},                      // U+009F
        {"lone\x9b", "'lone'$'\\233'"},                           // CSI standing alone
        {"cut\xc3", "'cut'$'\\303'"},                             // a sequence cut short
        {"\xc3(", "''$'\\303''('"},                               // a lead without its tail
        {"over\xc0\xaf", "'over'$'\\300\\257'"},                  // an overlong slash
        {"over\xe0\x80\xaf", "'over'$'\\340\\200\\257'"},         // the same in three
        {"sur\xed\xa0\x80", "'sur'$'\\355\\240\\200'"},           // a surrogate
        {"big\xf4\x90\x80\x80", "'big'$'\\364\\220\\200\\200'"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(files_NameAsIs(c.name), c.shown);
    }
}

// What a user pastes from the message into an interactive bash (history expansion on) names the
// file again.
TEST(Quote, BashReadsTheQuotedNameBackAsTheSameBytes) {
    if (access("/usr/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "bash is not installed (sh setup.sh test installs it)";
    const std::string names[] = {"a\nb",   "it's",  "it's $HOME", "\x1b[2Jx", "tab\t\r\n",  "\x01",
                                 "it's!x", "it's!", "a!b",        "del\x7f",  "it's!\n\x7f"};
    for (const std::string& name : names) {
        SCOPED_TRACE(files_Quote(name.c_str()));
        const std::string line = "printf %s " + files_Quote(name.c_str()) + "\n";
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        launcher::Options options;
        options.program = "/usr/bin/bash";
        options.args = {"--norc", "--noprofile", "-i"};
        options.in = launcher::Stream::Fd(in[0]);
        options.out = launcher::Stream::Fd(out[1]);
        // Its prompts and the echo of the line go to standard error.
        options.err = launcher::Stream::Open("/dev/null", O_WRONLY);
        options.env = {{"HISTFILE", "/dev/null"}};
        launcher::Process bash(options);
        ASSERT_TRUE(bash.started());
        ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(in[1]);
        std::string read;
        char chunk[256];
        for (ssize_t count; (count = ::read(out[0], chunk, sizeof chunk)) > 0;) {
            read.append(chunk, static_cast<size_t>(count));
        }
        close(out[0]);
        ASSERT_TRUE(bash.Finish());
        EXPECT_EQ(read, name);
    }
}

}  // namespace
