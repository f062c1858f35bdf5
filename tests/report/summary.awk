# The end of make test: each test that was skipped and each that failed, with its reason whole,
# then where the full listing is and the counts. No line is wider than 80 columns: longer lines
# are wrapped, at a space where there is one.
#
#   LC_ALL=C awk -v lasttest=LastTest.log -v shown=build/test.log -v status=N \
#       -f summary.awk build/test.log
# The input is ctest's own output (what progress.awk wrote to the listing): it says how each
# test ended. LastTest.log, which ctest writes beside, holds every test's output, from which the
# reasons come: GoogleTest's message for a skip, its failures for a failed test, and otherwise
# the last lines the test printed. `status` is ctest's exit status.

BEGIN {
    width = 80
    kMostLines = 40  # of one reason; the rest is in the listing
    tests = 0; passed = 0; failed = 0; skipped = 0
    # The bytes that continue a UTF-8 character: a line is never cut inside one.
    for (byte = 128; byte < 192; ++byte) continuation = continuation sprintf("%c", byte)
}

{ last = $0 != "" ? $0 : last }

/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    number = $0
    sub(/^ *[0-9]+\/[0-9]+ Test +#/, "", number)
    sub(/:.*$/, "", number)
    number += 0
    name = $0
    sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
    sub(/ \.+ *(\*\*\*|Passed).*$/, "", name)
    ended = $0
    sub(/^.* \.+ */, "", ended)
    sub(/ +[0-9.]+ sec$/, "", ended)
    sub(/^\*\*\*/, "", ended)
    sub(/  .*$/, "", ended)  # "Failed  Error regular expression found ...": the reason is below
    ++tests
    if (ended == "Passed") {
        ++passed
        next
    }
    if (ended == "Skipped" || ended == "Not Run (Disabled)") {
        ++skipped
        kind[number] = "skipped"
    } else {
        ++failed
        kind[number] = "failed"
    }
    how[number] = ended
    named[number] = name
    wanted[name] = number
    if (number > most) most = number
}

END {
    ReadOutputs()
    for (n = 1; n <= most; ++n) if (kind[n] == "skipped") Report(n)
    for (n = 1; n <= most; ++n) if (kind[n] == "failed") Report(n)
    if (status != 0 && failed == 0) {
        Say("ctest ended with status " status ": " last, "")
    }
    Say("the full listing: " shown, "")
    print "tests: " passed " passed, " failed " failed, " skipped " skipped"
}

# The output of every test named in `wanted`, from LastTest.log: output[n, 1..lines[n]].
function ReadOutputs(    line, current, reading) {
    current = 0
    reading = 0
    while ((getline line < lasttest) > 0) {
        if (line ~ /^[0-9]+\/[0-9]+ Test: /) {
            sub(/^[0-9]+\/[0-9]+ Test: /, "", line)
            current = (line in wanted) ? wanted[line] : 0
            reading = 0
        } else if (current && line == "Output:") {
            reading = 1
            getline line < lasttest  # the rule of dashes under it
        } else if (line == "<end of output>") {
            reading = 0
        } else if (current && line == "Test Fail Reason:") {
            if ((getline line < lasttest) > 0) because[current] = line
        } else if (current && reading) {
            output[current, ++lines[current]] = line
        }
    }
    close(lasttest)
}

# "skipped NAME:" or "failed NAME (Timeout):", then its reason, indented.
function Report(n,    head, reason, count, i, shownLines, kept) {
    head = kind[n] " " named[n]
    sub(/  # GetParam\(\) = .*$/, "", head)
    if (kind[n] == "failed" && how[n] != "Failed") head = head " (" how[n] ")"
    Say(head ":", "")
    count = kind[n] == "skipped" ? SkipReason(n) : FailureReason(n)
    kept = count > kMostLines ? kMostLines : count
    for (i = 1; i <= kept; ++i) Say(reason_[i], "    ")
    if (count > kept) Say("(" count - kept " lines more in " shown ")", "    ")
}

# GoogleTest's skip messages ("file:line: Skipped", then the message up to "[  SKIPPED ]"), each
# line once; without one the last line the test printed, "disabled" for a disabled test. Into
# reason_[1..]; returns how many lines.
function SkipReason(n,    i, in_message, count, line, seen) {
    count = 0
    if (how[n] == "Not Run (Disabled)") {
        reason_[++count] = "disabled"
        return count
    }
    in_message = 0
    for (i = 1; i <= lines[n]; ++i) {
        line = output[n, i]
        if (line ~ /: Skipped$/) {
            in_message = 1
        } else if (line ~ /^\[  SKIPPED \]/) {
            in_message = 0
        } else if (in_message && !(line in seen)) {
            seen[line] = 1
            reason_[++count] = line
        }
    }
    if (count == 0) count = LastLines(n, 1)
    return count
}

# GoogleTest's failures ("file:line: Failure" up to the next line of its own), the fail reason
# ctest gave, or else the last lines the test printed.
function FailureReason(n,    i, in_failure, count, line) {
    count = 0
    in_failure = 0
    for (i = 1; i <= lines[n]; ++i) {
        line = output[n, i]
        if (line ~ /: Failure$/) {
            in_failure = 1
        } else if (line ~ /^\[( RUN      |       OK |  FAILED  |  SKIPPED |  PASSED  |-+|=+)\]/) {
            in_failure = 0
        }
        if (in_failure) reason_[++count] = line
    }
    if (count > 0) return count
    count = LastLines(n, 20)
    if (n in because) {
        for (i = count; i >= 1; --i) reason_[i + 1] = reason_[i]
        reason_[1] = because[n]
        ++count
    }
    if (count == 0) reason_[++count] = "(it printed nothing)"
    return count
}

# The last `most` lines of the test's output that are not blank, into reason_[1..].
function LastLines(n, most,    i, count, from, picked) {
    count = 0
    for (i = lines[n]; i >= 1 && count < most; --i) {
        if (output[n, i] ~ /[^ \t]/) picked[++count] = output[n, i]
    }
    for (i = 1; i <= count; ++i) reason_[i] = picked[count + 1 - i]
    return count
}

# Prints `text` after `indent`, wrapped at the width: at the last space that fits, or cut where
# no space is (never inside a UTF-8 character); the lines it continues on are two columns further
# in. The text's own indentation is kept, up to 20 columns. A tab is a space, and any other
# control character a "?", so that no byte of a test's output moves the cursor.
function Say(text, indent,    lead, more, room, cut) {
    gsub(/\t/, " ", text)
    gsub(/[\001-\037\177]/, "?", text)
    lead = text
    sub(/[^ ].*$/, "", lead)
    if (length(lead) > 20) lead = substr(lead, 1, 20)
    text = substr(text, length(lead) + 1)
    indent = indent lead
    more = indent "  "
    while (length(indent) + length(text) > width) {
        room = width - length(indent)
        cut = room + 1
        while (cut > 1 && substr(text, cut, 1) != " ") --cut
        if (cut > 1) {
            print indent substr(text, 1, cut - 1)
            text = substr(text, cut + 1)
        } else {
            cut = room
            while (cut > 1 && index(continuation, substr(text, cut + 1, 1)) > 0) --cut
            print indent substr(text, 1, cut)
            text = substr(text, cut + 1)
        }
        indent = more
    }
    print indent text
}
