#!/usr/bin/env bash
# What the person can get wrong at a prompt: the wrong kind of description, an empty line, closed
# input, a missing or quoted path, a line that is not UTF-8, and malformed signal files. Each ends
# the side that read it with one "Error: " line and exit 1, with nothing printed after the failing
# step; the driver then stops the other side. A path with blanks and a carriage return around it
# is trimmed and works.
# Usage: bad_input_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"
NOT_FOUND='^Error: Os \{ code: 2, kind: NotFound, message: "No such file or directory" \}$'
# The reader's message, then where it stopped reading: json_error MESSAGE-REGEX LINE COLUMN
json_error() { printf '^Error: Error\\("%s", line: %s, column: %s\\)$' "$1" "$2" "$3"; }
STOP=(--stop-on-exit 3 --timeout 120)

# A description the WebRTC stack refuses: its own error, not a program, file system or JSON one.
STACK_ERROR='^Error: (?!Custom \{|Os \{|Error\()[A-Z][A-Za-z]*[ ({]'

e2e_lab nat

e2e_run trimmed --b-input "text:   {carried} "$'\r' --timeout 150
e2e_expect trimmed "a path typed with blanks and a carriage return around it is trimmed" \
  --norvale-pass a --norvale-pass b

# The answer side is handed an answer (a real one, from the run above).
e2e_run wrong-type-b --b-input "copy:$E2E_WORK/trimmed/b/norvale-answer.json" "${STOP[@]}"
e2e_expect wrong-type-b "an answer file given to the answer side is refused" \
  --error b "$STACK_ERROR" --no-line b REMOTE_OFFER_APPLIED=PASS \
  --no-line b SIGNAL_FILE_CREATED=norvale-answer.json --killed a

# The offer side is handed its own offer (a relative path: the working directory's file).
e2e_run wrong-type-a --a-input "text:norvale-offer.json" "${STOP[@]}"
e2e_expect wrong-type-a "the offer side's own offer given back to it is refused" \
  --error a "$STACK_ERROR" --no-line a REMOTE_ANSWER_APPLIED=PASS --killed b

cases=(
  "empty-line|text:|$NOT_FOUND"
  "closed-input|eof|$NOT_FOUND"
  "missing-file|text:$E2E_WORK/nowhere/norvale-offer.json|$NOT_FOUND"
  "quoted-path|text:\"{carried}\"|$NOT_FOUND"
  "not-utf8|hex:ff0a|^Error: Error \\{ kind: InvalidData, message: \"stream did not contain valid UTF-8\" \\}\$"
)
mkdir -p "$E2E_WORK/files"
# shellcheck disable=SC2059  # the content is written as a format: its \n and octal escapes are the point
make_file() { printf "$2" >"$E2E_WORK/files/$1.json"; echo "copy:$E2E_WORK/files/$1.json"; }
# Where reading stopped: one past the last character read, so the closing brace for a missing
# member, the end of the offending token otherwise, column 0 for an empty file.
# shellcheck disable=SC2016  # the backquotes are part of the messages
cases+=(
  "no-sdp|$(make_file no-sdp '{"type": "offer"}')|$(json_error 'missing field `sdp`' 1 17)"
  "no-sdp-pretty|$(make_file no-sdp-pretty '{\n  "type": "offer"\n}')|$(json_error 'missing field `sdp`' 3 1)"
  "no-type|$(make_file no-type '{"sdp": "v=0\\r\\n"}')|$(json_error 'missing field `type`' 1 18)"
  "empty-file|$(make_file empty-file '')|$(json_error 'EOF while parsing a value' 1 0)"
  "byte-order-mark|$(make_file byte-order-mark '\357\273\277{"type": "offer", "sdp": ""}')|$(json_error 'expected value' 1 1)"
  "capital-type|$(make_file capital-type '{"type": "Offer", "sdp": ""}')|$(json_error 'unknown variant `Offer`, expected one of `Unspecified`, `offer`, `pranswer`, `answer`, `rollback`' 1 16)"
  "duplicate-type|$(make_file duplicate-type '{"type": "offer", "type": "offer", "sdp": ""}')|$(json_error 'duplicate field `type`' 1 24)"
  "trailing|$(make_file trailing '{"type": "offer", "sdp": ""} x')|$(json_error 'trailing characters' 1 30)"
  "trailing-line-2|$(make_file trailing-line-2 '{"type": "offer", "sdp": ""}\n  }')|$(json_error 'trailing characters' 2 3)"
  # The message names the range with backslashes, which the report doubles inside its quotes.
  "control-char|$(make_file control-char '{"type": "offer", "sdp": "v=0\001"}')|$(json_error 'control character \(\\\\u0000-\\\\u001F\) found while parsing a string' 1 30)"
)
cases+=("directory|text:$E2E_WORK/files|^Error: Os \\{ code: 21, kind: IsADirectory, message: \"Is a directory\" \\}\$")

# answer_side_fails NAME INPUT PATTERN
answer_side_fails() {
  e2e_run "$1" --b-input "$2" "${STOP[@]}"
  e2e_expect "$1" "$1: the answer side reports it and stops" \
    --error b "$3" --no-line b REMOTE_OFFER_APPLIED=PASS --killed a
  e2e_check "$1: the answer side wrote no answer file" test ! -e "$E2E_WORK/$1/b/norvale-answer.json"
}
for c in "${cases[@]}"; do
  IFS='|' read -r name input pattern <<<"$c"
  answer_side_fails "$name" "$input" "$pattern"
done
# A real offer whose ice-ufrag is 65,000 characters long: every check to the candidates it names
# would carry it. It is refused when read, by the attribute's name, and the answer side sends
# nothing over 1,500 bytes.
over_1500() { netlab_counters "$1" | awk '$1 == "tx_over_1500" {print $2}'; }
mkdir -p "$E2E_WORK/files"
"$E2E_PY" - "$E2E_WORK/trimmed/a/norvale-offer.json" "$E2E_WORK/files/long-ufrag.json" <<'PY'
import json, re, sys
offer = json.load(open(sys.argv[1], encoding="utf-8"))
offer["sdp"] = re.sub(r"a=ice-ufrag:[^\r]*", "a=ice-ufrag:" + "u" * 65000, offer["sdp"])
json.dump(offer, open(sys.argv[2], "w", encoding="utf-8"))
PY
over_before=$(over_1500 b)
answer_side_fails long-ufrag "copy:$E2E_WORK/files/long-ufrag.json" \
  '^Error: SdpParse \{ line: \d+, reason: "a=ice-ufrag must be 4 to 256 characters, not 65000", text: "a=ice-ufrag:u{108}" \}$'
e2e_check "long-ufrag: nothing over 1,500 bytes left the answer side" test "$(over_1500 b)" -eq "${over_before:-x}"

# A well-formed file whose SDP the stack cannot use: the reader passes it, the stack refuses it.
answer_side_fails unusable-sdp "$(make_file unusable-sdp '{"type": "offer", "sdp": "v=0\\r\\nnot sdp\\r\\n"}')" "$STACK_ERROR"
e2e_done
