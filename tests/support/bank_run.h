// The real binary on a bank in PostgreSQL, as the bank's tests run it: in a folder of its own,
// its output in files there, the environment free of PG* variables; and the bank's answer to
// one query as text.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/launcher.h"
#include "support/pg_server.h"
#include "support/read_file.h"

namespace bank_run {

struct Ran {
    bool ended;
    int status;
    std::string out;
    std::string err;
};

// The machine in `dir` with `args`, its output in .out and .err there, no PG* variable of ours
// in its environment; its keys are the caller's to give.
inline launcher::Options Machine(const std::filesystem::path& dir,
                                 const std::vector<std::string>& args, launcher::Stream keys) {
    launcher::Options options;
    options.args = args;
    options.dir = dir;
    options.in = std::move(keys);
    options.out = launcher::Stream::Writing(".out");
    options.err = launcher::Stream::Writing(".err");
    options.env = pg::CleanEnvironment();
    return options;
}

inline Ran RunAbm(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::string& keys) {
    launcher::Process abm(Machine(dir, args, launcher::Stream::Keys(keys)));
    const bool ended = abm.Finish();
    return {ended, abm.status(), ReadFile(dir / ".out"), ReadFile(dir / ".err")};
}

// For a machine's beforeExec: it waits there until the test has closed the last write end of
// `gate`, so machines started one after another are released at the same moment.
inline std::function<void()> HeldAtGate(const int gate[2]) {
    const int waitOn = gate[0];
    const int writeEnd = gate[1];
    return [waitOn, writeEnd] {
        close(writeEnd);
        char byte;
        while (read(waitOn, &byte, 1) < 0 && errno == EINTR) {
        }
    };
}

// The rows `sql` answers on `db`, or why it failed.
inline std::string One(const pg::Server& server, const std::string& db, const std::string& sql) {
    const pg::Answer answer = server.Query(db, sql);
    return answer.ok() ? answer.rows : "(failed: " + answer.errors + ")";
}

}  // namespace bank_run
