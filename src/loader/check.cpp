#include "loader/check.h"

#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "files/quote.h"
#include "loader/line_scan.h"
#include "records/records.h"

namespace {

// A field longer than this is shown cut, with its length: a reason stays one readable line.
constexpr size_t kShownBytes = 40;

bool IsSpace(char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool IsPlain(unsigned char byte) {
    return std::isalnum(byte) != 0;
}

// A field of the line quoted as every message quotes a name (files_Quote), so that no byte of the
// file reaches a terminal; a long one cut, with its length.
std::string Quoted(const char* text, size_t length) {
    const size_t kept = length > kShownBytes ? kShownBytes : length;
    std::string shown = files_Quote(std::string_view(text, kept));
    if (kept < length) shown += "... (" + std::to_string(length) + " characters)";
    return shown;
}

std::string Quoted(const ScannedText& field) {
    return Quoted(field.text, field.length);
}

// A card or account number as it was written: bare when it is letters and digits only.
std::string Number(const ScannedText& field) {
    if (field.length > kShownBytes) return Quoted(field);
    for (size_t i = 0; i < field.length; ++i) {
        if (!IsPlain(static_cast<unsigned char>(field.text[i]))) return Quoted(field);
    }
    return std::string(field.text, field.length);
}

bool AllDigits(const ScannedText& field) {
    for (size_t i = 0; i < field.length; ++i) {
        if (field.text[i] < '0' || field.text[i] > '9') return false;
    }
    return true;
}

const char* KeywordName(LineKeyword keyword) {
    switch (keyword) {
        case LineKeyword::AddCustomer: return "AddCustomer";
        case LineKeyword::AddAccount: return "AddAccount";
        case LineKeyword::AddCheque: return "AddCheque";
        case LineKeyword::AddCash: return "AddCash";
        // Only lines of a known keyword are named: these never reach here.
        case LineKeyword::None:
        case LineKeyword::Unknown: break;
    }
    return "";
}

// The name of the field of the keyword's format at `index` (0 is the keyword). Only the field
// that stopped a line short is named, so `index` never reaches past the last field.
const char* FieldName(LineKeyword keyword, int index) {
    static constexpr const char* kCustomer[] = {"keyword", "card number", "PIN"};
    static constexpr const char* kAccount[] = {"keyword", "card number", "account type",
                                               "account number"};
    static constexpr const char* kMoney[] = {"keyword", "card number", "account number", "amount"};
    switch (keyword) {
        case LineKeyword::AddCustomer: return index < 3 ? kCustomer[index] : "";
        case LineKeyword::AddAccount: return index < 4 ? kAccount[index] : "";
        case LineKeyword::AddCheque:
        case LineKeyword::AddCash: return index < 4 ? kMoney[index] : "";
        // A line of no known keyword has no fields to name: these never reach here.
        case LineKeyword::None:
        case LineKeyword::Unknown: break;
    }
    return "";
}

const char* SkipSpace(const char* at, const char* end) {
    while (at < end && IsSpace(*at)) ++at;
    return at;
}

// Where the field after `field` may begin. An accepted line's text fields end in a NUL where the
// reader cut them.
const char* After(const ScannedText& field, const char* end) {
    const char* at = field.text + field.length;
    if (at < end && *at == '\0') ++at;
    return SkipSpace(at, end);
}

// The run of bytes from `at` to the next whitespace.
ScannedText Token(const char* at, const char* end) {
    const char* stop = at;
    while (stop < end && !IsSpace(*stop)) ++stop;
    return {at, static_cast<size_t>(stop - at)};
}

// Prints the lines of a check as the reader hands it the lines of the file.
class CheckPrinter final : public LineObserver {
public:
    explicit CheckPrinter(const char* name) : name_(name) {}

    const CheckCounts& Counts() const { return counts_; }

    void Line(const LineView& line) override {
        ++number_;
        const char* end = line.text + line.length;
        switch (line.report.outcome) {
            case LineOutcome::Nothing: break;
            case LineOutcome::Accepted: Accepted(line, end); break;
            case LineOutcome::UnknownKeyword: Error(UnknownKeyword(line)); break;
            case LineOutcome::Invalid: Error(Invalid(line, end)); break;
            case LineOutcome::SumNotFinite: Error(SumNotFinite(line, end)); break;
            case LineOutcome::Refused: Error(Refused(line)); break;
            case LineOutcome::NoSuchAccount: Error(NoSuchAccount(line)); break;
        }
        if (line.cutAtNul) Warning("the line holds a NUL byte, and nothing after it is read");
    }

    // The last line.
    void PrintSummary() const {
        std::printf("%s: %" PRId64 " customers, %" PRId64 " accounts, %" PRId64
                    " cheques on hold; %" PRId64 " lines refused, %" PRId64 " warnings\n",
                    name_, counts_.customers, counts_.accounts, counts_.cheques, counts_.errors,
                    counts_.warnings);
    }

private:
    void Print(const char* kind, const std::string& reason) const {
        std::printf("%s:%" PRId64 ": %s: %s\n", name_, number_, kind, reason.c_str());
    }

    void Error(const std::string& reason) {
        ++counts_.errors;
        Print("error", reason);
    }

    void Warning(const std::string& reason) {
        ++counts_.warnings;
        Print("warning", reason);
    }

    // A word that is no keyword is shown only as far as it cannot hold a PIN: a line whose
    // separators are no spaces (commas, a no-break space) reads whole as its first field. Shown:
    // a byte-order mark that begins it, then its leading ASCII letters and slashes (every keyword
    // is letters, a comment begins with //), then "..." when anything else followed; a word that
    // begins with none of them only by its length.
    std::string UnknownKeyword(const LineView& line) const {
        const ScannedText& word = line.fields->keyword;
        const bool byteOrderMark =
            word.length >= 3 && std::memcmp(word.text, "\xef\xbb\xbf", 3) == 0;
        size_t lead = byteOrderMark ? 3 : 0;
        while (lead < word.length &&
               (std::isalpha(static_cast<unsigned char>(word.text[lead])) != 0 ||
                word.text[lead] == '/')) {
            ++lead;
        }
        if (lead == 0) {
            return "unknown keyword of " + std::to_string(word.length) +
                   " characters, which begins with no letter";
        }
        const bool cut = lead < word.length;
        const std::string shown =
            "unknown keyword " + Quoted(ScannedText{word.text, lead}) + (cut ? "..." : "");
        if (byteOrderMark && number_ == 1) {
            return shown +
                   ": the file begins with a byte-order mark, which is no part of a keyword";
        }
        if (byteOrderMark) return shown + ": a byte-order mark is no part of a keyword";
        if (word.length > 2 && std::memcmp(word.text, "//", 2) == 0) {
            return shown + ": a comment begins with // standing alone, followed by a space";
        }
        for (const LineKeyword keyword : {LineKeyword::AddCustomer, LineKeyword::AddAccount,
                                          LineKeyword::AddCheque, LineKeyword::AddCash}) {
            const char* name = KeywordName(keyword);
            if (lead != std::strlen(name)) continue;
            if (cut && std::memcmp(word.text, name, lead) == 0) {
                return shown + ": the fields of a line are separated by spaces or tabs";
            }
            if (strncasecmp(word.text, name, lead) == 0) {
                return shown + ": keywords are written exactly, as " + name;
            }
        }
        return shown;
    }

    // A line whose fields were not all read, or whose amount is no finite number.
    static std::string Invalid(const LineView& line, const char* end) {
        const ScannedLine& fields = *line.fields;
        const std::string keyword = KeywordName(line.keyword);
        // The field that could not be read begins after the last one read.
        const char* at = SkipSpace(fields.end, end);
        if (line.fieldsRead == 4) {
            // Every field read: the amount is an infinity or no number at all ("nan").
            const char* amount = After(fields.param2, end);
            return keyword + ": the amount " +
                   Quoted(amount, static_cast<size_t>(fields.end - amount)) +
                   " is no finite number";
        }
        const std::string field = FieldName(line.keyword, line.fieldsRead);
        if (at == end) return keyword + ": the " + field + " is missing";
        // Only a number field stops a line short with text still on it.
        const std::string what =
            line.keyword == LineKeyword::AddAccount ? "a whole number" : "a number";
        return keyword + ": the " + field + " " + Quoted(Token(at, end)) + " is not " + what;
    }

    static std::string SumNotFinite(const LineView& line, const char* end) {
        const ScannedLine& fields = *line.fields;
        const char* amount = After(fields.param2, end);
        const bool cash = line.keyword == LineKeyword::AddCash;
        return std::string(KeywordName(line.keyword)) + ": " +
               (cash ? "the amount " : "a cheque of ") +
               Quoted(amount, static_cast<size_t>(fields.end - amount)) + " would take " +
               (cash ? "the balance or the total balance" : "the total balance") + " of account " +
               Number(fields.param2) + " of card " + Number(fields.param1) +
               " past the largest number a balance can hold";
    }

    // A money line for an account that its card does not have.
    static std::string NoSuchAccount(const LineView& line) {
        return std::string(KeywordName(line.keyword)) + ": card " + Number(line.fields->param1) +
               " has no such account " + Number(line.fields->param2);
    }

    static std::string Refused(const LineView& line) {
        const ScannedLine& fields = *line.fields;
        const std::string keyword = KeywordName(line.keyword);
        switch (line.report.refusal) {
            case RecordRefusal::CardNumberLength:
                return keyword + ": the card number must be 8 characters, not " +
                       std::to_string(fields.param1.length);
            case RecordRefusal::AccountNumberLength:
                return keyword + ": the account number must be 12 characters, not " +
                       std::to_string(fields.param2.length);
            case RecordRefusal::AccountNoCustomer:
                return keyword + ": no customer has card " + Number(fields.param1) +
                       " (its AddCustomer line must come first)";
            case RecordRefusal::ChequeNoCustomer:
            case RecordRefusal::AccountLookupNoCustomer:
                return keyword + ": no customer has card " + Number(fields.param1);
            case RecordRefusal::ChequeNoAccount: return NoSuchAccount(line);
            case RecordRefusal::CustomerNoMemory:
            case RecordRefusal::AccountNoMemory:
            case RecordRefusal::ChequeNoMemory: return keyword + ": no memory left for its record";
            // A refused line always has its reason: None never reaches here.
            case RecordRefusal::None: break;
        }
        return keyword + ": refused";
    }

    void Accepted(const LineView& line, const char* end) {
        switch (line.keyword) {
            case LineKeyword::AddCustomer: {
                ++counts_.customers;
                CustomerWarnings(line);
                madeOn_[line.made] = number_;
                break;
            }
            case LineKeyword::AddAccount: {
                ++counts_.accounts;
                AccountWarnings(line, end);
                madeOn_[line.made] = number_;
                break;
            }
            case LineKeyword::AddCheque:
                ++counts_.cheques;
                AmountWarnings(line, end);
                break;
            case LineKeyword::AddCash: AmountWarnings(line, end); break;
            // Only a line of a known keyword is accepted: these never reach here.
            case LineKeyword::None:
            case LineKeyword::Unknown: break;
        }
    }

    // " on line N" for a record made earlier in this file. Every record a line hides was made by
    // an earlier line of the same file, so the "" case is never met.
    std::string OnLine(const void* record) const {
        const auto found = madeOn_.find(record);
        return found == madeOn_.end() ? "" : " on line " + std::to_string(found->second);
    }

    void CustomerWarnings(const LineView& line) {
        const ScannedLine& fields = *line.fields;
        const std::string card = Number(fields.param1);
        if (line.hidden != nullptr) {
            Warning("AddCustomer: card " + card + " was already given" + OnLine(line.hidden) +
                    "; this newer customer hides that one");
        }
        if (!AllDigits(fields.param1)) {
            Warning("AddCustomer: card " + card +
                    " is not 8 digits, so it can never be typed at the keypad");
        }
        // The PIN itself is never shown.
        if (fields.param2.length != static_cast<size_t>(kPINLength)) {
            Warning("AddCustomer: the PIN of card " + card + " has " +
                    std::to_string(fields.param2.length) +
                    " characters, not 4 digits, so it can never be typed at the keypad");
        } else if (!AllDigits(fields.param2)) {
            Warning("AddCustomer: the PIN of card " + card +
                    " is not 4 digits, so it can never be typed at the keypad");
        }
    }

    void AccountWarnings(const LineView& line, const char* end) {
        const ScannedLine& fields = *line.fields;
        const std::string account = Number(fields.param2);
        if (line.hidden != nullptr) {
            Warning("AddAccount: card " + Number(fields.param1) + " already has account " +
                    account + OnLine(line.hidden) + "; this newer one hides it");
        }
        // The type as written: from after the card number to where the number read ends.
        const char* typeStart = After(fields.param1, end);
        const char* typeEnd = typeStart;
        int written = 0;
        static_cast<void>(ScanInteger(typeEnd, end, written));
        const std::string type = Quoted(typeStart, static_cast<size_t>(typeEnd - typeStart));
        const auto stored = static_cast<int8_t>(fields.paramInt1);
        if (const char* name = records_NameAccountType(stored)) {
            if (stored != fields.paramInt1) {
                Warning("AddAccount: the account type " + type + " of account " + account +
                        " is stored as " + std::to_string(stored) + " (" + name +
                        "): only its low 8 bits are kept");
            }
        } else {
            constexpr const char kNames[] =
                "(0 Chequing, 1 Savings, 2 Credit card, 3 Line of credit)";
            const std::string code = std::to_string(stored);
            if (static_cast<size_t>(typeEnd - typeStart) == code.size() &&
                std::memcmp(typeStart, code.data(), code.size()) == 0) {
                Warning("AddAccount: the account type " + code + " of account " + account +
                        " has no name " + kNames);
            } else {
                Warning("AddAccount: the account type " + type + " of account " + account +
                        " is stored as " + code + ", which has no name " + kNames);
            }
        }
    }

    // An amount with text joined to it ("1,000.00", "12.50$") is read only up to that text.
    void AmountWarnings(const LineView& line, const char* end) {
        const ScannedLine& fields = *line.fields;
        if (fields.end == end || IsSpace(*fields.end)) return;
        const char* amount = After(fields.param2, end);
        Warning(std::string(KeywordName(line.keyword)) + ": the amount is read as " +
                Quoted(amount, static_cast<size_t>(fields.end - amount)) +
                ", and the text joined to it, " + Quoted(Token(fields.end, end)) + ", is ignored");
    }

    const char* name_;
    int64_t number_ = 0;
    CheckCounts counts_;
    // The customers and accounts this file made, and the line of each.
    std::unordered_map<const void*, int64_t> madeOn_;
};

}  // namespace

LoadStatus db_CheckFile(const char* path, const char* name, LoadSummary* summary,
                        CheckCounts* counts) {
    Customer* head = nullptr;
    CheckPrinter printer(name);
    const LoadStatus status = db_ObserveFile(path, head, printer, summary);
    if (status == LoadStatus::Read) printer.PrintSummary();
    if (counts != nullptr) *counts = printer.Counts();
    // The check is all this process does with the records.
    records_FreeList(head);
    return status;
}

namespace {

// A name a shell takes as one word as it is: nothing in it that a shell would act on.
bool IsShellWord(const char* name) {
    if (*name == '\0') return false;
    for (const char* at = name; *at != '\0'; ++at) {
        const unsigned char byte = static_cast<unsigned char>(*at);
        if (std::isalnum(byte) == 0 && std::strchr("%+,-./:=@_", byte) == nullptr) return false;
    }
    return true;
}

}  // namespace

std::string db_RefusedLinesHint(const char* path, const LoadSummary& summary) {
    const int64_t refused = summary.refusedLines + summary.droppedLines;
    if (refused == 0) return "";
    // The command as it would be typed, then quoted whole as every name in a message is.
    const std::string command =
        std::string("abm --check -d ") + (IsShellWord(path) ? path : files_Quote(path));
    return "abm: " + std::to_string(refused) + (refused == 1 ? " line of " : " lines of ") +
           files_Quote(path) + (refused == 1 ? " was refused; " : " were refused; ") +
           files_Quote(command) + " shows which";
}
