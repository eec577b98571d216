#!/usr/bin/env bash
# Runs every libFuzzer target of a TZV_FUZZ build for a set time each and
# prints one line per target, with its rate (runs a minute), and the rates
# again at the end. New inputs go to BUILD/corpus/<target>; the
# committed corpus (fuzz/corpus/<target>) is read, never written. An input
# that fails a target is kept as BUILD/findings/<target>/crash-* (or leak-,
# timeout-, oom-) and makes the run fail.
# Usage: fuzz/run_fuzzers.sh BUILD SECONDS [TARGET...]
set -u
build=$1
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(report_descriptor cli_options regedit4_document settings_file update_replies update_steps virtual_device recording
    past_attempts)
fi

failed=()
rates=()
for target in "${targets[@]}"; do
  program=$build/fuzz/fuzz_$target
  work=$build/corpus/$target
  findings=$build/findings/$target
  log=$build/fuzz_$target.log
  mkdir -p "$work" "$findings"
  "$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$source_dir/corpus/$target" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  inputs=$(find "$work" -type f | wc -l)
  rate='?'
  if [ -n "$runs" ] && [ "$seconds" -gt 0 ]; then rate=$((runs * 60 / seconds)); fi
  rates+=("$(printf '%-20s %s runs a minute' "$target" "$rate")")
  if [ $status -eq 0 ]; then
    printf '%-20s ok: %s runs in %ss (%s a minute), coverage %s edges, %s inputs in %s\n' \
      "$target" "${runs:-?}" "$seconds" "$rate" "${cov:-?}" "$inputs" "$work"
  else
    finding=$(ls -t "$findings" 2>/dev/null | head -1)
    printf '%-20s FAILED (exit %s): input %s, log %s\n' \
      "$target" "$status" "$findings/${finding:-?}" "$log"
    failed+=("$target")
  fi
done
echo "fuzz: rates"
printf '  %s\n' "${rates[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: a finding in: ${failed[*]}; replay one with $build/fuzz/fuzz_TARGET INPUT"
  exit 1
fi
echo "fuzz: no finding in ${#targets[@]} targets"
