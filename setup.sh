#!/bin/sh
# The Debian packages abm needs, and the one loop that installs those missing. From a fresh
# clone on a Debian or Ubuntu system, even one without make or a compiler:
#
#   sh setup.sh run      the machine's packages, then `make run` (the machine on the sample bank)
#   sh setup.sh test     the tests' packages too, then `make test` (every test)
#
# and for the Makefile and .ci/run:
#
#   sh setup.sh check machine|tests    install what that list lacks, and nothing else
#   sh setup.sh optional               the tests' packages, then try the optional ones
#
# As root, what is missing is installed with apt-get. Anyone else is told the command that
# installs it as root (`su -c '...'`, and the same with sudo), and gets status 1. Where dpkg is
# not there (not a Debian system), nothing is checked: make and CMake then say what they lack.
# Plain POSIX sh, one package a line: a new need is one more line in its list.
set -eu

# What builds and runs the machine; libpq-dev, PostgreSQL's C client library, with which a
# machine keeps its bank in a PostgreSQL database.
machine_packages='
cmake
g++
make
nlohmann-json3-dev
libpq-dev
'

# What every test needs besides: GoogleTest, the benchmark library; dash and bash, as the
# terminal tests run the machine as a job of each shell; clang-format, as make test checks the
# layout of every C++ file; dpkg-dev and file, with which CPack works out the package's Depends;
# strace, with which the start-up tests make one system call fail; postgresql, whose initdb,
# pg_ctl and psql give the bank's tests a throwaway server.
test_packages='
libgtest-dev
libgmock-dev
libbenchmark-dev
dash
bash
clang-format
dpkg-dev
file
strace
postgresql
'

# Tried, not required: clang with its compiler runtime for the fuzzers, valgrind for the memory
# check, lintian for the package, gcovr for make coverage. Without them the steps that need them
# are skipped.
optional_packages='
clang
libclang-rt-dev
valgrind
lintian
gcovr
'

cd "$(dirname "$0")"

# The packages of the lists named that are not installed, on one line.
missing() {
  wanted=
  for list in "$@"; do
    eval "wanted=\"\$wanted \$${list}_packages\""
  done
  absent=
  for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || absent="$absent $package"
  done
  echo $absent
}

# Installs what the lists named lack: as root with apt-get; anyone else is told the command and
# the script stops with status 1.
ensure() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  absent=$(missing "$@")
  [ -n "$absent" ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    # su asks for root's password; sudo is not on every system (a bare Debian has none), and
    # the sudo line says so where it is missing rather than offer a command that is not there.
    install="apt-get update && apt-get install $absent"
    {
      echo "abm needs Debian packages that are not installed: $absent"
      echo "Install them as root, then run the same command again:"
      echo "  su -c '$install'"
      if command -v sudo >/dev/null 2>&1; then
        echo "or, where sudo lets you act as root:"
      else
        echo "or, on a system with sudo (this one has none):"
      fi
      echo "  sudo sh -c '$install'"
    } >&2
    exit 1
  fi
  echo "installing: $absent" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >&2
  # shellcheck disable=SC2086 # one word per package
  apt-get install -y --no-install-recommends $absent >&2
}

case "${1-}" in
  run)
    shift
    ensure machine
    exec make run "$@"
    ;;
  test)
    shift
    ensure machine test
    exec make test "$@"
    ;;
  check)
    case "${2-}" in
      machine) ensure machine ;;
      tests) ensure machine test ;;
      *) echo "usage: sh setup.sh check machine|tests" >&2; exit 2 ;;
    esac
    ;;
  optional)
    ensure machine test
    if command -v dpkg-query >/dev/null 2>&1 && [ -n "$(missing optional)" ]; then
      (ensure optional) \
        || echo "could not install $(missing optional): the steps that need them are skipped" >&2
    fi
    ;;
  *)
    echo "usage: sh setup.sh run|test [make arguments], or check machine|tests, or optional" >&2
    exit 2
    ;;
esac
