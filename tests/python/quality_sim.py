"""A variant of the bundled sample station for the quality check, with what it injected.

The simulator of examples/make_sample.py runs with its own seed and geometry (satellites rise
and set through the receiver's 5 degree mask, a building hides low ones to the north-east);
this variant plants its own cycle slips (flagged and large, so every test sees them), cuts two
data gaps out of the written epochs, and keeps the truth: which satellite stood where at every
epoch, every code error, and every slip, including the fresh ambiguities of a satellite that
comes back from behind the building within the slip tests' 300 s reach.
"""
import gzip
import importlib.util
import math
import random
from dataclasses import dataclass, field
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# (system, band, time s, cycles, flagged): on the system's highest satellite at that time.
SLIPS = [
    ("G", "1", 1800.0, -700, True),
    ("E", "1", 3630.0, 900, True),
    ("G", "1", 6000.0, 1200, True),
    ("E", "1", 11400.0, -800, True),
]
# Written epochs left out, by index: a 300 s hole (10 epochs) and a 90 s one (3 epochs).
GAPS = [(100, 110), (300, 303)]
SLIP_REACH = 300.0  # s: the slip tests compare appearances at most this far apart


def load_sample():
    spec = importlib.util.spec_from_file_location("examples_make_sample_quality", EXAMPLES / "make_sample.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@dataclass
class Truth:
    interval: float
    planned: int                                    # epochs of the full span
    written: list = field(default_factory=list)     # times (s after start) of written epochs
    geometry: dict = field(default_factory=dict)    # (t, sat) -> (az, el, visible)
    errors: list = field(default_factory=list)      # (t, sat, label, code error m)
    slips: list = field(default_factory=list)       # (t, sat) of every slip event


def generate(out_dir):
    """Writes the observation file and the orbits into out_dir; returns (obs, sp3, Truth)."""
    ms = load_sample()
    ms.SLIPS = SLIPS
    trace = [[], []]
    sats, epochs, _ = ms.simulate(random.Random(ms.SEED), trace)
    dropped = {i for a, b in GAPS for i in range(a, b)}
    kept = [e for i, e in enumerate(epochs) if i not in dropped]
    truth = Truth(interval=ms.INTERVAL, planned=ms.EPOCHS)
    truth.written = [t for t, _ in kept]
    truth.geometry = {(t, name): (az, el, vis) for t, name, az, el, vis in trace[0]}
    written = set(truth.written)
    truth.errors = [e for e in trace[1] if e[0] in written]

    # Slip events: the planted ones, and every return of a satellite (new pass, new
    # ambiguities) that the tests compare with its previous written appearance.
    planted = set()
    for system, _band, at, _cycles, _flagged in SLIPS:
        top = max((g[1], name) for (t, name), g in truth.geometry.items() if t == at and g[2] and name[0] == system)
        planted.add((at, top[1]))
    events = set(planted)
    names = sorted({name for _, name in truth.geometry})
    times = [t for t, _ in epochs]
    for name in names:
        last = None
        hidden_since_last = False
        for t in times:
            vis = truth.geometry[(t, name)][2]
            if not vis:
                hidden_since_last = True
                continue
            if t in written:
                if last is not None and hidden_since_last and t - last <= SLIP_REACH:
                    events.add((t, name))
                last = t
                hidden_since_last = False
    truth.slips = sorted(events)

    obs_path = Path(out_dir) / "QSIM00XXX_R_20240610600_04H_30S_MO.rnx.gz"
    sp3_path = Path(out_dir) / "QSIM0SIM_20240610400_08H_15M_ORB.sp3"
    obs_path.write_bytes(gzip.compress(ms.obs_file(kept), compresslevel=1, mtime=0))
    sp3_path.write_bytes(ms.sp3_file(sats))
    return obs_path, sp3_path, truth


def expected_counts(truth, cutoff):
    """Satellite-epochs above the cutoff (expected) and of those tracked (present), per system."""
    expected, present = {}, {}
    written = set(truth.written)
    for (t, name), (_az, el, vis) in truth.geometry.items():
        if t not in written or el < cutoff:
            continue
        expected[name[0]] = expected.get(name[0], 0) + 1
        if vis:
            present[name[0]] = present.get(name[0], 0) + 1
    return expected, present


def injected_rms(truth, cutoff):
    """RMS of the injected code errors above the cutoff, per multipath label."""
    sums = {}
    for t, name, label, err in truth.errors:
        if truth.geometry[(t, name)][1] < cutoff:
            continue
        n, s = sums.get(label, (0, 0.0))
        sums[label] = (n + 1, s + err * err)
    return {label: math.sqrt(s / n) for label, (n, s) in sums.items()}
