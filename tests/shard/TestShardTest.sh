#!/usr/bin/env bash
# The test of scripts/test-shard on a small made-up test program (FakeTestProgram.cpp), which
# records each test it starts and whether it ran in a share or alone. Proves that
#   - green shares end with 0, share out every test that is not disabled exactly once, run nothing
#     again, and name their skipped test;
#   - a failed share runs again alone exactly the tests Google Test gave it, with disabled tests
#     and a parameterised test in the program and a filter (GTEST_FILTER) that drops a test;
#   - a test that ends the program with status 0 fails its share, which names that test and every
#     test it left unrun (and not those that ended before it, failing or not);
#   - --one holds a single run to the same account.
#
#   usage: TestShardTest.sh SCRIPT FAKE_PROGRAM
set -uo pipefail
script="${1:?usage: TestShardTest.sh SCRIPT FAKE_PROGRAM}"
fake="${2:?usage: TestShardTest.sh SCRIPT FAKE_PROGRAM}"

work=""
trap '[[ -n "$work" ]] && rm -rf "$work"' EXIT
work="$(mktemp -d -t test-shard-test.XXXXXX)" || exit 1

unset GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX GTEST_FILTER GTEST_ALSO_RUN_DISABLED_TESTS GTEST_OUTPUT
unset FAKE_FAIL FAKE_EXIT
# A fixed order, so that a failure here repeats; nothing below depends on which order it is.
export VANTELIS_TEST_SEED=11

# Every test of the program that is not disabled, as Google Test names it.
enabled="Fake.ExitsWhenAsked Fake.FailsWhenAsked Fake.First Fake.Fourth Fake.Second Fake.Skips Fake.Third
Values/FakeParam.Runs/0 Values/FakeParam.Runs/1 Values/FakeParam.Runs/2"
enabled="$(tr ' ' '\n' <<<"$enabled" | sort)"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Runs the script as "run NAME ARGUMENT..." (with the environment the caller exports): its output in
# $work/NAME.out, its status in status, the tests the program started in $work/NAME.share and
# $work/NAME.alone (sorted).
run() {
  local name="$1"
  shift
  : >"$work/$name.record"
  FAKE_RECORD="$work/$name.record" "$script" "$@" >"$work/$name.out" 2>&1
  status=$?
  sed -n 's/^share //p' "$work/$name.record" | sort >"$work/$name.share"
  sed -n 's/^alone //p' "$work/$name.record" | sort >"$work/$name.alone"
}

# Shows what a case printed, once, when it failed.
show() {
  echo "---- output of $1:"
  cat "$work/$1.out"
  echo "---- tests it started:"
  cat "$work/$1.record"
}

# The names a line of the output lists after "prefix" (one a line, sorted).
listed_after() {
  grep -F -- "$2" "$work/$1.out" | tail -n 1 | sed "s/.*$(sed 's/[][\/.*^$]/\\&/g' <<<"$2")//" | tr ' ' '\n' |
    sed '/^$/d' | sort
}

# Green shares: three shares of the program, no test failing.
all_shares=""
for index in 0 1 2; do
  case="green$index"
  run "$case" "$fake" 3 "$index"
  ok=1
  (( status == 0 )) || { fail "green share $index of 3 ended with status $status"; ok=0; }
  [[ -s "$work/$case.alone" ]] && { fail "green share $index of 3 ran tests again alone"; ok=0; }
  if grep -q -x -F Fake.Skips "$work/$case.share"; then
    grep -q -x -F "test-shard: skipped: Fake.Skips" "$work/$case.out" ||
      { fail "green share $index of 3 ran Fake.Skips and did not name it as skipped"; ok=0; }
  elif grep -q "test-shard: skipped" "$work/$case.out"; then
    fail "green share $index of 3 names a skipped test it did not run"
    ok=0
  fi
  (( ok )) || show "$case"
  all_shares+="$(cat "$work/$case.share")"$'\n'
done
if [[ "$(sed '/^$/d' <<<"$all_shares" | sort)" != "$enabled" ]]; then
  fail "the three green shares did not run each test that is not disabled exactly once:"
  sed '/^$/d' <<<"$all_shares" | sort
fi

# A failed share runs again alone exactly its own tests. The program's first test is disabled and the
# filter drops another, so that a count of the listed tests that takes in either is off by one.
failing="Fake.FailsWhenAsked
Values/FakeParam.Runs/1"
filter="*-Fake.Second"
for index in 0 1; do
  case="failing$index"
  GTEST_FILTER="$filter" FAKE_FAIL=1 run "$case" "$fake" 2 "$index"
  ok=1
  if grep -q -x -F Fake.Second "$work/$case.share" "$work/$case.alone"; then
    fail "the filter $filter did not hold in share $index of 2"
    ok=0
  fi
  expected="$(comm -12 "$work/$case.share" <(echo "$failing"))"
  if [[ -n "$expected" ]]; then
    (( status != 0 )) || { fail "share $index of 2 failed a test and ended with 0"; ok=0; }
    if ! cmp -s "$work/$case.share" "$work/$case.alone"; then
      fail "share $index of 2 ran alone other tests than its own:" \
        "$(diff "$work/$case.share" "$work/$case.alone" | grep '^[<>]' | tr '\n' ' ')"
      ok=0
    fi
    [[ "$(listed_after "$case" "test-shard: failed alone: ")" == "$expected" ]] ||
      { fail "share $index of 2 did not name as failed alone exactly its failing tests (${expected//$'\n'/ })"; ok=0; }
  else
    (( status == 0 )) || { fail "share $index of 2 without a failing test ended with $status"; ok=0; }
    [[ -s "$work/$case.alone" ]] && { fail "share $index of 2 passed and ran tests again"; ok=0; }
  fi
  (( ok )) || show "$case"
done
if [[ "$(cat "$work/failing0.share" "$work/failing1.share" | sort)" != "$(grep -v -x -F Fake.Second <<<"$enabled")" ]]; then
  fail "the two filtered shares did not run each test the filter leaves exactly once"
fi

# A test that ends the program with status 0 fails the share, which names it and the tests it left
# unrun, and not the tests that ended before it, failed or not.
FAKE_EXIT=1 FAKE_FAIL=1 run exiting "$fake" 1 0
ok=1
(( status != 0 )) || { fail "the share whose test called exit(0) ended with status 0"; ok=0; }
# Not run to their end: the exiting test and every test the share never started.
expected="$( (echo Fake.ExitsWhenAsked; comm -23 <(echo "$enabled") "$work/exiting.share") | sort -u)"
if [[ "$(wc -l <<<"$expected")" -lt 2 ]] || [[ -z "$(comm -12 "$work/exiting.share" <(echo "$failing"))" ]]; then
  fail "with seed $VANTELIS_TEST_SEED the exiting test ran last or before every failing test: choose another seed"
  ok=0
fi
if [[ "$(listed_after exiting "tests did not run to their end: ")" != "$expected" ]]; then
  fail "the share did not name exactly the tests that did not run to their end (${expected//$'\n'/ })"
  ok=0
fi
[[ "$(listed_after exiting "test-shard: failed alone: ")" == "$(printf '%s\n' Fake.ExitsWhenAsked "$failing" | sort)" ]] ||
  { fail "the exiting test and the failing tests were not named as failing alone"; ok=0; }
(( ok )) || show exiting

# One run held to the same account: a test that calls exit(0) fails it; a skipped test is named.
FAKE_EXIT=1 run one_exiting --one "$fake" --gtest_filter=Fake.ExitsWhenAsked --gtest_also_run_disabled_tests
ok=1
(( status != 0 )) || { fail "--one ended with status 0 after its test called exit(0)"; ok=0; }
[[ "$(listed_after one_exiting "tests did not run to their end: ")" == Fake.ExitsWhenAsked ]] ||
  { fail "--one did not name its test that called exit(0)"; ok=0; }
(( ok )) || show one_exiting
run one_skipping --one "$fake" --gtest_filter=Fake.Skips:Fake.First
ok=1
(( status == 0 )) || { fail "--one of a passing and a skipped test ended with status $status"; ok=0; }
grep -q -x -F "test-shard: skipped: Fake.Skips" "$work/one_skipping.out" ||
  { fail "--one did not name its skipped test"; ok=0; }
(( ok )) || show one_skipping

if (( failures )); then
  echo "$failures checks of $script failed"
  exit 1
fi
echo "$script accounts for every test of its shares"
