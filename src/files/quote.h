// Names the user gave (paths, arguments) as a diagnostic shows them: always on one line, with no
// byte that a terminal would act on.
#pragma once

#include <string>

// `text` between quotes, as coreutils programs quote a file name in a message: 'plain', "it's"
// when only a single quote needs care, and otherwise shell quoting in which every byte that is
// not printable ASCII is a C escape ('a'$'\n''b', 'x'$'\033''[2J'). Pasted into a shell, the
// result names the same bytes.
std::string files_Quote(const char* text);
