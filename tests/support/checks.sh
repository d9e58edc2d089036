# shellcheck shell=bash
# Sourced by the shell tests that count their own checks.
#   check WHAT CMD...    runs CMD; prints "ok   - WHAT" or "FAIL - WHAT" and counts it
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

checks_done() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
