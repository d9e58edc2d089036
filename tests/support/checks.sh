# shellcheck shell=bash
# Sourced by the shell tests that count their own checks.
#   check WHAT CMD...    runs CMD; prints "ok   - WHAT" or "FAIL - WHAT" and counts it
#   check_equal WHAT EXPECTED ACTUAL   the same for two texts, showing both when they differ
#   checks_done          prints "N passed, M failed"; its status is 0 only when none failed
passed=0
failed=0

check() {
  local what=$1; shift
  if "$@"; then
    echo "ok   - $what"; passed=$((passed + 1))
  else
    echo "FAIL - $what"; failed=$((failed + 1))
  fi
}

check_equal() {
  local what=$1 expected=$2 actual=$3
  if [ "$actual" = "$expected" ]; then
    echo "ok   - $what"; passed=$((passed + 1))
  else
    echo "FAIL - $what"; echo "    expected: $expected"; echo "    actual:   $actual"; failed=$((failed + 1))
  fi
}

checks_done() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
