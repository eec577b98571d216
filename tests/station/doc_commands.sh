# The commands of one ```sh block of docs/station-log.md, one a line: the
# first block after the line that starts with HEADING. Comments and blank
# lines are left out. Sourced by the tests that run them.
# Usage: doc_commands DOC HEADING
doc_commands() {
  awk -v heading="$2" '
    index($0, heading) == 1 { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside && !/^#/ && NF { print }' "$1"
}
