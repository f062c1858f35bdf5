// The README and the manual page against each other and against what they describe. The README
// says each thing once, in short, and points to the manual, so no run of its words stands in the
// manual; --help and the manual name the same options and exit statuses; the README's package
// lists are setup.sh's; and the README stays one page.
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support/launcher.h"
#include "support/read_file.h"

namespace fs = std::filesystem;

namespace {

// The shortest run of words that a document may not share with the other.
constexpr size_t kSharedRunWords = 12;
constexpr size_t kReadmeMostWords = 1200;

std::string Source(const char* path) {
    return ReadFile(fs::path(ABM_SOURCE_DIR) / path);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Roff escapes as the reader sees them: fonts and zero-width marks vanish, \- \e \(aq and the
// quotes become their characters, an escaped space is a space.
std::string Unescape(const std::string& text) {
    static const std::map<std::string, std::string> kNamed = {
        {"aq", "'"}, {"lq", "\""}, {"rq", "\""}, {"dq", "\""},
        {"ga", "`"}, {"em", "-"},  {"en", "-"}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'f' || next == '*') {
            // \fB, \f(CW, \f[B]; \*x, \*(xx, \*[name]
            if (i + 1 < text.size() && text[i + 1] == '(') {
                i += 3;
            } else if (i + 1 < text.size() && text[i + 1] == '[') {
                i = text.find(']', i);
            } else {
                ++i;
            }
        } else if (next == '(' && i + 2 < text.size()) {
            const auto named = kNamed.find(text.substr(i + 1, 2));
            if (named != kNamed.end()) out += named->second;
            i += 2;
        } else if (next == '[') {
            i = text.find(']', i);
        } else if (next == '-' || next == 'e' || next == '\\') {
            out += next == '-' ? '-' : '\\';
        } else if (next == ' ' || next == '~') {
            out += ' ';
        } else if (next != '%' && next != '&' && next != 'c' && next != '|' && next != '^') {
            out += next;
        }
        if (i == std::string::npos) break;
    }
    return out;
}

// The arguments of a request line: words, or "quoted words" with "" for a quote.
std::vector<std::string> Arguments(const std::string& rest) {
    std::vector<std::string> arguments;
    for (size_t i = 0; i < rest.size();) {
        if (rest[i] == ' ' || rest[i] == '\t') {
            ++i;
            continue;
        }
        std::string argument;
        if (rest[i] == '"') {
            for (++i; i < rest.size(); ++i) {
                if (rest[i] == '"' && i + 1 < rest.size() && rest[i + 1] == '"') {
                    argument += '"';
                    ++i;
                } else if (rest[i] == '"') {
                    ++i;
                    break;
                } else {
                    argument += rest[i];
                }
            }
        } else {
            for (; i < rest.size() && rest[i] != ' ' && rest[i] != '\t'; ++i) {
                argument += rest[i];
                if (rest[i] == '\\' && i + 1 < rest.size()) argument += rest[++i];
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// What a reader of the manual page reads: comments and layout requests gone, the arguments of
// the font macros run together as they are printed.
std::string ManualText(const std::string& roff) {
    static const std::set<std::string> kJoined = {"BR", "BI", "IB", "RB", "IR", "RI"};
    static const std::set<std::string> kWords = {"B", "I", "SH", "SS", "SM", "SB", "TP", "TQ"};
    std::string text;
    for (const std::string& line : Lines(roff)) {
        if (line.rfind(".\\\"", 0) == 0 || line.rfind("'\\\"", 0) == 0) continue;
        if (line.empty() || (line[0] != '.' && line[0] != '\'')) {
            text += Unescape(line) + "\n";
            continue;
        }
        const size_t end = line.find_first_of(" \t");
        const std::string name = line.substr(1, end == std::string::npos ? end : end - 1);
        const std::vector<std::string> arguments =
            end == std::string::npos ? std::vector<std::string>{} : Arguments(line.substr(end));
        std::string shown;
        if (kJoined.count(name) != 0) {
            for (const std::string& argument : arguments) shown += argument;
        } else if (kWords.count(name) != 0) {
            for (const std::string& argument : arguments) shown += argument + " ";
        } else if (name == "IP" && !arguments.empty()) {
            shown = arguments[0];  // the tag; the second argument is an indent
        }
        text += Unescape(shown) + "\n";
    }
    return text;
}

// What a reader of the README reads: comments, fences, table rules and emphasis gone, a link's
// text kept without its target.
std::string ReadmeText(std::string markdown) {
    for (size_t at; (at = markdown.find("<!--")) != std::string::npos;) {
        const size_t end = markdown.find("-->", at);
        markdown.erase(at, end == std::string::npos ? end : end + 3 - at);
    }
    // [text](target)
    for (size_t at = 0; (at = markdown.find("](", at)) != std::string::npos;) {
        const size_t open = markdown.rfind('[', at);
        const size_t close = markdown.find(')', at);
        if (open == std::string::npos || close == std::string::npos) break;
        markdown.erase(at, close + 1 - at);
        markdown.erase(open, 1);
        at = open;
    }
    std::string text;
    for (std::string line : Lines(markdown)) {
        const bool rule = !line.empty() && line.find_first_not_of("|: -") == std::string::npos;
        if (line.rfind("```", 0) == 0 || rule) continue;
        for (char& c : line) {
            if (c == '|' || c == '`' || c == '*' || c == '#') c = ' ';
        }
        text += line + "\n";
    }
    return text;
}

// The words of a text, in lower case and without the punctuation around them.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        const auto inner = [](unsigned char c) { return std::isalnum(c) != 0; };
        const auto first = std::find_if(word.begin(), word.end(), inner);
        const auto last = std::find_if(word.rbegin(), word.rend(), inner).base();
        if (first >= last) continue;
        std::string kept(first, last);
        for (char& c : kept) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        words.push_back(kept);
    }
    return words;
}

std::string Join(const std::vector<std::string>& words, size_t from, size_t count) {
    std::string joined;
    for (size_t i = from; i < from + count; ++i) joined += (i == from ? "" : " ") + words[i];
    return joined;
}

// Each longest run of the README's words whose every `length` words in a row stand in the
// manual too, as the README has it.
std::vector<std::string> SharedRuns(const std::vector<std::string>& readme,
                                    const std::vector<std::string>& manual, size_t length) {
    std::unordered_set<std::string> manualRuns;
    for (size_t i = 0; i + length <= manual.size(); ++i) manualRuns.insert(Join(manual, i, length));
    std::vector<std::string> runs;
    for (size_t i = 0; i + length <= readme.size();) {
        if (manualRuns.count(Join(readme, i, length)) == 0) {
            ++i;
            continue;
        }
        size_t last = i;  // the last window of the run
        while (last + 1 + length <= readme.size() &&
               manualRuns.count(Join(readme, last + 1, length)) != 0) {
            ++last;
        }
        runs.push_back(Join(readme, i, last - i + length));
        i = last + length;
    }
    return runs;
}

std::vector<std::string> SharedRuns(const std::string& markdown, const std::string& roff) {
    return SharedRuns(Words(ReadmeText(markdown)), Words(ManualText(roff)), kSharedRunWords);
}

// The part of the manual page under the heading `.SH name`, up to the next heading.
std::string ManualSection(const std::string& roff, const std::string& name) {
    const std::string heading = ".SH " + name + "\n";
    const size_t start = roff.find(heading);
    if (start == std::string::npos) return "";
    const size_t end = roff.find("\n.SH ", start + heading.size());
    return roff.substr(start + heading.size(),
                       end == std::string::npos ? std::string::npos : end - start - heading.size());
}

// The tag lines of a section's .TP paragraphs, as read.
std::vector<std::string> Tags(const std::string& section) {
    std::vector<std::string> tags;
    const std::vector<std::string> lines = Lines(section);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP" || lines[i] == ".TQ") {
            std::string tag = ManualText(lines[i + 1]);
            while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) {
                tag.pop_back();
            }
            tags.push_back(tag);
        }
    }
    return tags;
}

// Each option a document names, and whether it takes an argument.
using OptionList = std::map<std::string, bool>;

struct Help {
    int status = -1;
    std::string text;
    OptionList options;
    std::set<int> statuses;
};

Help RunHelp() {
    const fs::path out = fs::path(testing::TempDir()) / "abm-help.out";
    launcher::Options options;
    options.args = {"--help"};
    options.in = launcher::Stream::Null();
    options.out = launcher::Stream::Writing(out.string());
    launcher::Process abm(options);
    Help help;
    if (!abm.Finish()) return help;
    help.status = abm.status();
    help.text = ReadFile(out);
    fs::remove(out);
    bool inStatuses = false;
    for (const std::string& line : Lines(help.text)) {
        if (line == "Exit status:") inStatuses = true;
        if (line.empty()) inStatuses = false;
        // "  0  GOODBYE ..."
        const size_t digits = line.find_first_not_of("0123456789", 2);
        if (inStatuses && line.rfind("  ", 0) == 0 && digits > 2 && digits != std::string::npos &&
            line.compare(digits, 2, "  ") == 0) {
            help.statuses.insert(std::stoi(line.substr(2, digits - 2)));
            continue;
        }
        // "  -d, --database FILE  read ...", "      --check          print ..."
        const size_t start = line.find_first_not_of(' ');
        const size_t end = line.find("  ", start);
        if (start == 0 || start == std::string::npos || end == std::string::npos ||
            line[start] != '-') {
            continue;
        }
        std::istringstream forms(line.substr(start, end - start));
        std::vector<std::string> names;
        bool takesArgument = false;
        for (std::string word; forms >> word;) {
            if (word.back() == ',') word.pop_back();
            if (word[0] == '-') {
                names.push_back(word);
            } else {
                takesArgument = std::all_of(word.begin(), word.end(), ::isupper);
            }
        }
        for (const std::string& name : names) help.options[name] = takesArgument;
    }
    return help;
}

// The options of the manual's OPTIONS: each tag names one or more, "-d file, --database=file".
OptionList ManualOptions(const std::string& roff) {
    OptionList options;
    for (const std::string& tag : Tags(ManualSection(roff, "OPTIONS"))) {
        std::istringstream forms(tag);
        for (std::string form; std::getline(forms, form, ',');) {
            form.erase(0, form.find_first_not_of(' '));
            if (form.empty() || form[0] != '-') continue;
            const size_t name = form.find_first_of(" =");
            options[form.substr(0, name)] = name != std::string::npos;
        }
    }
    return options;
}

std::set<int> ManualStatuses(const std::string& roff) {
    std::set<int> statuses;
    for (const std::string& tag : Tags(ManualSection(roff, "EXIT STATUS"))) {
        if (!tag.empty() && std::all_of(tag.begin(), tag.end(), ::isdigit)) {
            statuses.insert(std::stoi(tag));
        }
    }
    return statuses;
}

std::string Describe(const OptionList& options) {
    std::string described;
    for (const auto& [name, takesArgument] : options) {
        described += name + (takesArgument ? " ARG" : "") + "; ";
    }
    return described;
}

std::string Describe(const std::set<int>& statuses) {
    std::string described;
    for (int status : statuses) described += std::to_string(status) + " ";
    return described;
}

// The words of one list in setup.sh: `name='` up to the closing quote.
std::vector<std::string> SetupList(const std::string& setup, const std::string& name) {
    const std::string opening = "\n" + name + "='";
    const size_t start = setup.find(opening);
    if (start == std::string::npos) return {};
    const size_t from = start + opening.size();
    std::istringstream body(setup.substr(from, setup.find('\'', from) - from));
    std::vector<std::string> words;
    for (std::string word; body >> word;) words.push_back(word);
    return words;
}

// The packages of the README's list item that begins with `lead`, in `backquotes`, over as many
// lines as the item takes.
std::vector<std::string> ReadmeList(const std::string& readme, const std::string& lead) {
    const size_t start = readme.find("\n" + lead);
    if (start == std::string::npos) return {};
    size_t end = start + 1;
    while (true) {
        end = readme.find('\n', end);
        if (end == std::string::npos || readme.compare(end, 3, "\n  ") != 0) break;
        ++end;
    }
    const std::string item = readme.substr(start + 1 + lead.size(), end - start - 1 - lead.size());
    std::vector<std::string> words;
    for (size_t open = item.find('`'); open != std::string::npos;) {
        const size_t close = item.find('`', open + 1);
        if (close == std::string::npos) break;
        words.push_back(item.substr(open + 1, close - open - 1));
        open = item.find('`', close + 1);
    }
    return words;
}

}  // namespace

// The shared-run check on small documents: what it must find through the markup of either kind,
// and what it must let pass.
TEST(DocumentsSharedRuns, FoundThroughMarkupAndOnlyFromTwelveWords) {
    struct Row {
        const char* name;
        const char* markdown;
        const char* roff;
        std::vector<std::string> runs;
    };
    const Row rows[] = {
        {"code spans against font requests and escapes",
         "Then `--check` reads the bank file as **start-up** reads it, every line with its "
         "verdict.\n",
         ".B \\-\\-check\nreads the bank file as\n.BR start\\-up \" reads\"\nit, every line with "
         "the verdict it gets there.\n",
         {"check reads the bank file as start-up reads it every line with"}},
        {"the font macros run their arguments together",
         "A journal named through a descriptor `/dev/fd/N` has its incomplete tail cut off at "
         "the start.\n",
         "A journal named through a descriptor\n.IR /dev/fd/ N\nhas its incomplete tail cut off "
         "at the start.\n",
         {"a journal named through a descriptor dev/fd/n has its incomplete tail cut off at the "
          "start"}},
        {"letter case and punctuation do not hide a copy",
         "| Status | When |\n|---|---|\n| 1 | The Bank file cannot be opened, or read to its "
         "end |\n",
         ".TP\n.B 1\nthe bank file cannot be opened or read to its end, or the record file\n",
         {"1 the bank file cannot be opened or read to its end"}},
        {"a link's text counts, its target does not",
         "See [the journal](#the-journal) where every line of the run is one JSON object of "
         "its own.\n",
         "the journal where every line of the run is one JSON object of its own\n",
         {"the journal where every line of the run is one json object of its own"}},
        {"eleven words in common are allowed",
         "A card's accounts are listed newest first in every menu it has.\n",
         "A card's accounts are listed newest first in every menu it shows.\n",
         {}},
        {"one word changed in the middle breaks the run",
         "a cheque is held for three days and counts in the total balance at once\n",
         "a cheque is held for two days and counts in the total balance at once\n",
         {}},
        {"a markdown comment is no text",
         "<!-- copied from a place where the words of this line are twelve or more -->\n",
         "copied from a place where the words of this line are twelve or more\n",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SharedRuns(row.markdown, row.roff), row.runs);
    }
}

TEST(Documents, NoRunOfTwelveWordsOfTheReadmeStandsInTheManual) {
    const std::string readme = Source("README.md");
    const std::string manual = Source("doc/abm.1");
    // Text that markup hid entirely would share nothing, whatever the documents say.
    ASSERT_GT(Words(ReadmeText(readme)).size(), 500u);
    ASSERT_GT(Words(ManualText(manual)).size(), 5000u);
    for (const std::string& run : SharedRuns(readme, manual)) {
        ADD_FAILURE() << "README.md says again what doc/abm.1 says: \"" << run << "\"";
    }
}

TEST(Documents, HelpAndTheManualNameTheSameOptionsAndExitStatuses) {
    const Help help = RunHelp();
    ASSERT_EQ(help.status, 0) << help.text;
    const std::string manual = Source("doc/abm.1");
    ASSERT_FALSE(help.options.empty()) << help.text;
    ASSERT_FALSE(help.statuses.empty()) << help.text;
    EXPECT_EQ(Describe(help.options), Describe(ManualOptions(manual)))
        << "the options of --help (left) and of the manual's OPTIONS (right) differ";
    EXPECT_EQ(Describe(help.statuses), Describe(ManualStatuses(manual)))
        << "the exit statuses of --help (left) and of the manual's EXIT STATUS (right) differ";
    for (const std::string& line : Lines(help.text)) {
        EXPECT_LT(line.size(), 80u) << "wider than a terminal: " << line;
    }
    EXPECT_NE(help.text.find("see abm(1)"), std::string::npos) << help.text;
}

TEST(Documents, TheReadmesPackageListsAreSetupShs) {
    const std::string readme = Source("README.md");
    const std::string setup = Source("setup.sh");
    const std::vector<std::string> machine = SetupList(setup, "machine_packages");
    const std::vector<std::string> tests = SetupList(setup, "test_packages");
    ASSERT_FALSE(machine.empty());
    ASSERT_FALSE(tests.empty());
    EXPECT_EQ(ReadmeList(readme, "- the machine:"), machine);
    EXPECT_EQ(ReadmeList(readme, "- the tests, besides:"), tests);
}

TEST(Documents, TheReadmeIsOnePage) {
    std::istringstream readme(Source("README.md"));
    size_t words = 0;
    for (std::string word; readme >> word;) ++words;
    EXPECT_LE(words, kReadmeMostWords) << "what goes beyond a first sitting belongs in doc/abm.1";
}
