"""Call overhead of the small constructors and functions, next to comparable CPython builtins.

    .venv/bin/python benchmarks/bench_calls.py
"""
import datetime
import math
import statistics
import timeit

import kestrune_mp as km

# Statements, not lambdas: a lambda's own call would dilute both sides of each ratio.
CASES = [
    ("km.Satellite('G05')", "int('5')"),
    ("km.get_frequency('G', 1)", "math.ldexp(1.0, 2)"),
    ("km.Epoch(2024, 3, 1, 12, 0, 30.5)", "datetime.datetime(2024, 3, 1, 12, 0, 30, 500000)"),
    ("km.Epoch.parse('2024-03-01T12:00:30.5Z')", "datetime.datetime.fromisoformat('2024-03-01T12:00:30.500')"),
]
GLOBALS = {"km": km, "math": math, "datetime": datetime}


def per_call_ns(stmt, number=200_000, repeat=7):
    times = timeit.repeat(stmt, number=number, repeat=repeat, globals=GLOBALS)
    return [t / number * 1e9 for t in times]


def main():
    print(f"{'call':42} {'ns/call':>9} {'builtin':52} {'ns/call':>9} {'ratio':>6}")
    for name, peer_name in CASES:
        # Interleave to share the machine's noise between the pair.
        ours, theirs = [], []
        for _ in range(3):
            ours += per_call_ns(name)
            theirs += per_call_ns(peer_name)
        a, b = min(ours), min(theirs)
        print(f"{name:42} {a:9.1f} {peer_name:52} {b:9.1f} {a / b:6.2f}"
              f"   (median ratio {statistics.median(ours) / statistics.median(theirs):.2f})")


if __name__ == "__main__":
    main()
