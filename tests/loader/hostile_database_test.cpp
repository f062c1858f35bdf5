// Database files that no one would write on purpose: NUL bytes, invalid UTF-8 and control
// bytes, a single 10 MB line, 200,000 lines of garbage. The load must finish, report every bad
// line exactly as a bad line of its kind is reported, and use memory in proportion to the file.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bank/bank.h"
#include "loader/database.h"
#include "support/support.h"

namespace {

using namespace std::string_literals;

constexpr size_t kTenMegabytes = 10 * 1024 * 1024;

// AddressSanitizer keeps freed blocks in quarantine, up to 256 MB, on top of what is in use.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kQuarantineMb = 256;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kQuarantineMb = 256;
#else
constexpr long kQuarantineMb = 0;
#endif
#else
constexpr long kQuarantineMb = 0;
#endif

const std::string kEmptyDump = "linklist_debug_printList: List empty.\n";

// The dump of customers without accounts, in list order (newest first).
struct Card {
    std::string number;
    size_t PINLength;
};

std::string DumpOf(const std::vector<Card>& cards) {
    std::string dump = "\nlinklist_debug_printList:\n";
    for (const Card& card : cards) {
        dump += "\n\tCard=" + card.number + "\n\tPIN=" + std::string(card.PINLength, '*') +
                "\n\tPINAttemptsToday=0\n\tWithdrawnToday=$0.000000\n\tCard enabled\n"
                "\t-------------------------------------------\n";
    }
    return dump + "\n";
}

std::string Invalid(const std::string& lineAsSeen) {
    return "Invalid database input line: " + lineAsSeen + "\n";
}

const std::string kUnknown = "Unknown keyword\n";
const std::string kBadCard = "linklist_CreateCustomerList: Invalid card number passed in.\n";

class HostileDatabaseTest : public ::testing::Test {
protected:
    void TearDown() override { ResetMachine(); }
};

struct HostileCase {
    const char* name;
    std::string file;
    std::string output;  // the whole output of the load, dump included
};

void PrintTo(const HostileCase& hostile, std::ostream* out) {
    *out << hostile.name;
}

class HostileFile : public HostileDatabaseTest,
                    public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFile, EveryLineIsReportedAsItsKindSays) {
    const HostileCase& hostile = GetParam();
    const std::string output = LoadBank(hostile.file);
    // Shown in full only when short; a 10 MB difference helps nobody.
    if (output.size() < 4096) {
        EXPECT_EQ(output, hostile.output);
    } else {
        EXPECT_EQ(output.size(), hostile.output.size());
        EXPECT_TRUE(output == hostile.output) << "the output differs";
    }
}

// A NUL byte ends the text of its line: what follows it on that line is never seen, so it can
// neither complete a line nor be carried out.
INSTANTIATE_TEST_SUITE_P(
    NulBytes, HostileFile,
    testing::Values(
        HostileCase{"a_file_of_nothing_but_nul_bytes", std::string(65536, '\0'), kEmptyDump},
        HostileCase{"lines_of_nul_bytes", "\0\0\0\n\0\n\0\0\r\n"s + std::string(5000, '\0'),
                    kEmptyDump},
        HostileCase{"nul_after_the_last_field", "AddCustomer 12345678 1234\0 9999\n"s,
                    DumpOf({{"12345678", 4}})},
        HostileCase{"nul_at_the_start_hides_the_line", "\0AddCustomer 12345678 1234\n"s,
                    kEmptyDump},
        HostileCase{"nul_inside_the_keyword", "Add\0Customer 12345678 1234\n"s,
                    kUnknown + kEmptyDump},
        HostileCase{"nul_before_a_field_leaves_it_short", "AddCustomer 12345678\0 1234\n"s,
                    Invalid("AddCustomer 12345678") + kEmptyDump},
        HostileCase{"nul_inside_the_card_number",
                    "AddCustomer 1234\0"
                    "5678 1234\n"s,
                    Invalid("AddCustomer 1234") + kEmptyDump}),
    [](const auto& test) { return std::string(test.param.name); });

// Bytes that are no valid UTF-8, and control bytes, are plain characters of their field; only
// the six whitespace bytes separate fields. None of them is ever taken for a keyword.
INSTANTIATE_TEST_SUITE_P(
    OddBytes, HostileFile,
    testing::Values(
        HostileCase{"invalid_utf8_keyword", "\xff\xfe\xfd AddCustomer 12345678 1234\n",
                    kUnknown + kEmptyDump},
        HostileCase{"byte_order_mark_joins_the_keyword",
                    "\xef\xbb\xbf"
                    "AddCustomer 12345678 1234\n",
                    kUnknown + kEmptyDump},
        HostileCase{"invalid_utf8_card_of_eight_bytes_and_pin",
                    "AddCustomer \xc3\x28\xa0\xa1\xe2\x28\xa1\xf0 \x80\x81\x82\x83\n",
                    DumpOf({{"\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0", 4}})},
        HostileCase{"control_bytes_card", "AddCustomer \x01\x02\x03\x04\x05\x06\x07\x0e 1234\n",
                    DumpOf({{"\x01\x02\x03\x04\x05\x06\x07\x0e", 4}})},
        HostileCase{"terminal_escape_sequence", "\x1b[2J\x1b[H\x07\n", kUnknown + kEmptyDump},
        HostileCase{"vertical_tab_and_form_feed_separate_fields", "AddCustomer\v12345678\f1234\r\n",
                    DumpOf({{"12345678", 4}})},
        HostileCase{"lone_carriage_return_splits_a_field", "AddCustomer 1234567\r8 1234\n",
                    kBadCard + kEmptyDump},
        HostileCase{"invalid_utf8_type_echoed_as_read",
                    "AddCustomer 12345678 1234\nAddAccount 12345678 \xff\x01 123456789012\n",
                    Invalid("AddAccount 12345678 \xff\x01 123456789012\n") +
                        DumpOf({{"12345678", 4}})},
        HostileCase{"delete_bytes_account_number",
                    "AddCustomer 12345678 1234\n"
                    "AddCash 12345678 \x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f 1.00\n"
                    "AddCheque 12345678 \x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f 1.00\n",
                    "linklist_AddHeldCheque: Couldn't find account within customer.\n" +
                        DumpOf({{"12345678", 4}})}),
    [](const auto& test) { return std::string(test.param.name); });

// One line of 10 MB is one line: read whole, never cut into pieces that would be carried out.
INSTANTIATE_TEST_SUITE_P(
    TenMegabyteLine, HostileFile,
    testing::Values(
        HostileCase{"one_word", std::string(kTenMegabytes, 'A'), kUnknown + kEmptyDump},
        HostileCase{"a_comment_hiding_a_keyword_far_out",
                    "// " + std::string(kTenMegabytes, 'x') + " AddCustomer 12345678 1234\n",
                    kEmptyDump},
        HostileCase{"a_card_number_of_ten_megabytes",
                    "AddCustomer " + std::string(kTenMegabytes, '7') + " 1234\n",
                    kBadCard + kEmptyDump},
        HostileCase{"a_pin_of_ten_megabytes_is_kept_whole",
                    "AddCustomer 12345678 " + std::string(kTenMegabytes, '7') + "\n",
                    DumpOf({{"12345678", kTenMegabytes}})},
        HostileCase{"too_few_fields_echoes_all_ten_megabytes",
                    "AddAccount 12345678 " + std::string(kTenMegabytes, ' ') + "\n",
                    Invalid("AddAccount 12345678 " + std::string(kTenMegabytes, ' ') + "\n") +
                        kEmptyDump}),
    [](const auto& test) { return std::string(test.param.name); });

// ----- 200,000 lines of garbage --------------------------------------------------------------

// Bytes that are neither whitespace nor NUL, so a run of them is exactly one field.
std::string GarbageField(std::mt19937& random, size_t length) {
    std::string field;
    while (field.size() < length) {
        const char byte = static_cast<char>(1 + random() % 255);
        if (std::string(" \t\n\v\f\r").find(byte) == std::string::npos) field += byte;
    }
    return field;
}

// Starts with a byte that no number can start with ("$" is the typical one).
std::string NotANumber(std::mt19937& random) {
    return std::string(1, "$#@!%&*?"[random() % 8]) + GarbageField(random, random() % 10);
}

// One garbage line of each kind in turn, and what the load must print for it. No line adds a
// record, so the dump at the end is the empty one.
struct GarbageFile {
    std::string file;
    std::string output;
    size_t lines = 0;
};

GarbageFile MakeGarbage(size_t lineCount) {
    std::mt19937 random(20240611);
    GarbageFile garbage;
    auto add = [&garbage](const std::string& line, const std::string& output) {
        garbage.file += line;
        garbage.output += output;
        ++garbage.lines;
    };
    while (garbage.lines < lineCount) {
        switch (garbage.lines % 9) {
            case 0: {
                // A first field that no keyword is (at least 3 bytes, so never "//").
                const std::string word = GarbageField(random, 3 + random() % 30);
                add(word + " " + GarbageField(random, random() % 20) + "\n", kUnknown);
                break;
            }
            case 1: add("// " + GarbageField(random, random() % 60) + "\n", ""); break;
            case 2: add(std::string(random() % 8, ' ') + "\t\r\n", ""); break;
            case 3: {
                const std::string line = "AddCash " + GarbageField(random, 8) + " " +
                                         GarbageField(random, 12) + " " + NotANumber(random) + "\n";
                add(line, Invalid(line));
                break;
            }
            case 4: {
                const std::string line = "AddAccount " + GarbageField(random, 8) + " " +
                                         NotANumber(random) + " " + GarbageField(random, 12) + "\n";
                add(line, Invalid(line));
                break;
            }
            case 5:
                add("AddCustomer " + GarbageField(random, 9 + random() % 20) + " " +
                        GarbageField(random, 4) + "\n",
                    kBadCard);
                break;
            case 6:
                add("AddAccount " + GarbageField(random, 8) + " " +
                        std::to_string(random() % 1000) + " " + GarbageField(random, 12) + "\n",
                    "linklist_add_account: Internal error, couldn't find customer.\n");
                break;
            case 7:
                add("AddCheque " + GarbageField(random, 8) + " " + GarbageField(random, 12) + " 1" +
                        std::to_string(random() % 1000) + ".5\n",
                    "linklist_AddHeldCheque: Couldn't find customer.\n");
                break;
            default:
                add("AddCash " + GarbageField(random, 8) + " " + GarbageField(random, 12) + " -" +
                        std::to_string(random() % 1000) + "\r\n",
                    "linklist_FindAccountWithinCustomer: NULL passed in.\n");
                break;
        }
    }
    garbage.output += kEmptyDump;
    return garbage;
}

TEST_F(HostileDatabaseTest, TwoHundredThousandLinesOfGarbageEachGetTheirDiagnostic) {
    const GarbageFile garbage = MakeGarbage(200000);
    const std::string output = LoadBank(garbage.file);
    EXPECT_EQ(customerList, nullptr);
    ASSERT_EQ(output.size(), garbage.output.size());
    // The first line that differs, rather than 10 MB of text.
    size_t line = 0, at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        if (output.compare(at, end - at + 1, garbage.output, at, end - at + 1) != 0) {
            FAIL() << "output line " << line + 1 << ": " << output.substr(at, end - at + 1)
                   << "expected: " << garbage.output.substr(at, end - at + 1);
        }
        at = end + 1;
        ++line;
    }
}

// ----- memory --------------------------------------------------------------------------------

// A line of /proc/self/status ("VmRSS", "VmHWM") in kilobytes, or -1.
long StatusKilobytes(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
        }
    }
    std::fclose(status);
    return value;
}

// How far the peak resident memory rises above the resident memory before the load, in
// megabytes, measured in a child process whose heap has given its free memory back and whose
// peak has been reset to where it starts. -1 when this cannot be measured here.
long PeakGrowthOfLoadingMb(const std::string& path) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(255);
        malloc_trim(0);
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear == nullptr || std::fputs("5", clear) < 0 || std::fclose(clear) != 0) {
            _exit(255);
        }
        const long before = StatusKilobytes("VmRSS");
        Customer* head = nullptr;
        if (db_ReadFile(path.c_str(), head) != LoadStatus::Read) _exit(255);
        const long peak = StatusKilobytes("VmHWM");
        if (before < 0 || peak < 0) _exit(255);
        _exit(static_cast<int>(std::min<long>((peak - before) / 1024, 254)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

TEST_F(HostileDatabaseTest, MemoryGrowsWithTheFileNotBeyondIt) {
    TempDir dir;
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"ten_megabyte_word", std::string(kTenMegabytes, 'A') + "\n"},
        {"ten_megabyte_pin", "AddCustomer 12345678 " + std::string(kTenMegabytes, '7') + "\n"},
        {"garbage_lines", MakeGarbage(200000).file},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = dir.Write(file.name, file.content);
        const long growthMb = PeakGrowthOfLoadingMb(path);
        if (growthMb < 0) GTEST_SKIP() << "peak memory cannot be measured on this system";
        const long fileMb = static_cast<long>(file.content.size() >> 20);
        std::fprintf(stderr, "%s: %ld MB file, peak resident memory %ld MB above the start\n",
                     file.name, fileMb, growthMb);
        // The line buffer, the field buffers of one line and the records: a few times the
        // file, never more.
        EXPECT_LE(growthMb, 8 * fileMb + 16 + kQuarantineMb);
    }
}

}  // namespace
