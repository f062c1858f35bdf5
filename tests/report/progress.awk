# Reads ctest's output as it comes. Every line goes to the file `listing`; standard output gets
# one progress line, drawn again in place after each test when `terminal` is 1, otherwise
# written once at each quarter of the run. A test that fails is named as it fails. No line is
# wider than 79 columns, so that a terminal of 80 never wraps one.
#
#   ctest ... | LC_ALL=C awk -v listing=FILE -v terminal=0|1 -f progress.awk
# LC_ALL=C: lengths count bytes, which never undercounts the columns.

BEGIN {
    width = 79
    done = 0; failed = 0; skipped = 0; quarter = 0; drawn = 0
    printf "" > listing
}

{
    print > listing
}

# " 12/512 Test  #7: NAME ......   Passed    0.01 sec", or "***Failed", "***Skipped" and so on.
/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    split($1, count, "/")
    done = count[1] + 0
    total = count[2] + 0
    name = $0
    sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
    sub(/ \.+ *(\*\*\*|Passed).*$/, "", name)
    sub(/  # GetParam\(\) = .*$/, "", name)
    if ($0 ~ /\*\*\*(Skipped|Not Run \(Disabled\))/) {
        ++skipped
    } else if ($0 !~ / Passed +[0-9.]+ sec$/) {
        ++failed
        said("failed: " name)
    }
    if (terminal == 1) {
        draw(name)
    } else if (int(done * 4 / total) > quarter) {
        quarter = int(done * 4 / total)
        print state()
        fflush()
    }
}

END {
    if (drawn) printf "\r%s\n", pad(state())
    close(listing)
}

function state() {
    return "tests " done "/" total ": " failed " failed, " skipped " skipped"
}

# The line as wide as the widest one it overwrites.
function pad(text) {
    return sprintf("%-" width "s", substr(text, 1, width))
}

# The progress line in place, with as much of the latest test's name as fits.
function draw(latest,    text) {
    text = state() "  " latest
    if (length(text) > width) text = substr(text, 1, width - 3) "..."
    printf "\r%s", pad(text)
    drawn = 1
    fflush()
}

# A line of its own, above the progress line, wrapped at the width.
function said(text) {
    if (drawn) printf "\r%s\r", pad("")
    while (length(text) > width) {
        print substr(text, 1, width)
        text = "    " substr(text, width + 1)
    }
    print text
    fflush()
}
