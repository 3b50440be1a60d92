"""The verdicts of a test script: a check that fails is said at once and
counted, and the script's end says how many failed (status 1) or that all
passed."""
import sys

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what)
        print(f"FAIL {what} {detail}")


def conclude(passed):
    """Ends the checks: the count of failures and status 1, or [passed]."""
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print(passed)
