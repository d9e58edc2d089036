#!/usr/bin/env bash
# The console checks that the end-to-end tests rely on, tried on made-up consoles.
# Usage: expect_test.sh <norvale-binary> <build-dir> (both unused: nothing is run but Python).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/expect_cases.py" -v
