// Writes the expected files of the named transcript cases from what the built machine does now:
// `abm_transcripts CASES_DIR NAME...`. A file whose text, masked as the transcript test masks it,
// is what the machine gives stays as it is, byte for byte; another is written masked, so an
// intended change is one command and a diff to review. The journal is written only for a case
// that has one; expected.err only when there is something on standard error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/transcript_case.h"
#include "support/read_file.h"

namespace fs = std::filesystem;
using namespace transcript_case;

namespace {

// `masked` as the file at `path`, unless the file already masks to it. True when written.
bool Update(const fs::path& path, const std::string& masked,
            std::string (*mask)(const std::string&)) {
    if (fs::exists(path) && mask(ReadFile(path)) == masked) return false;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << masked;
    return true;
}

std::string Unmasked(const std::string& text) {
    return text;
}

std::string MaskJournal(const std::string& text) {
    return MaskJournalRuns(MaskJournalTimes(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CASES_DIR NAME...\n", argv[0]);
        return 2;
    }
    // The machine runs in a folder of its own: the keys are read from there.
    const fs::path cases = fs::absolute(argv[1]);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const fs::path caseDir = cases / argv[i];
        if (!fs::exists(caseDir / "keys")) {
            std::fprintf(stderr, "%s: no case %s (no keys)\n", argv[0], caseDir.c_str());
            status = 1;
            continue;
        }
        const Run run = RunCase(caseDir);
        if (!run.ended) {
            std::fprintf(stderr, "%s: %s did not end\n", argv[0], argv[i]);
            status = 1;
            continue;
        }
        bool changed = Update(caseDir / "expected.out", MaskPointers(run.out), MaskPointers);
        changed |= Update(caseDir / "expected.status", std::to_string(run.status) + "\n", Unmasked);
        if (!run.err.empty()) {
            changed |= Update(caseDir / "expected.err", run.err, Unmasked);
        } else if (fs::remove(caseDir / "expected.err")) {
            changed = true;
        }
        if (fs::exists(caseDir / "expected.journal")) {
            changed |= Update(caseDir / "expected.journal", MaskJournal(run.journal), MaskJournal);
        }
        std::printf("%s: %s\n", argv[i], changed ? "updated" : "unchanged");
    }
    return status;
}
