// Names the user gave (paths, arguments) as a diagnostic shows them: always on one line, with no
// byte that a terminal would act on.
#pragma once

#include <string>
#include <string_view>

// `text` between quotes, as coreutils programs quote a file name in a message: 'plain', "it's"
// when only a single quote needs care, and otherwise shell quoting in which every byte that is
// not printable ASCII is a C escape ('a'$'\n''b', 'x'$'\033''[2J'). Pasted into a shell, the
// result names the same bytes.
std::string files_Quote(const char* text);
// The same for bytes that may hold a NUL (escaped as \000).
std::string files_Quote(std::string_view text);

// A name at the head of a line that editors and compilers write as NAME:LINE: the name as it is
// when every byte of it is printable ASCII or part of a whole UTF-8 character that is no control
// (the C1 controls U+0080 to U+009F are), otherwise files_Quote(name).
std::string files_NameAsIs(const char* name);
