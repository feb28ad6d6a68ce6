"""What the benchmarks share: the real data folder, a scratch folder and a 1 Hz station day."""
import gc
import gzip
import os
import statistics
import time
from pathlib import Path

DATA = Path(__file__).resolve().parents[1].parent / "shared" / "data"
WORK = Path(os.environ.get("BENCH_DIR", "/tmp/kestrune-bench"))
GRAS = "GRAS00FRA_R_20223151700_15M_01S_MO.rnx.gz"


def spread(times):
    return min(times), statistics.median(times), max(times)


def timed_with_result(fn, runs):
    """Wall times of `runs` calls, each after a collection, and the last call's result."""
    out, result = [], None
    for _ in range(runs):
        del result
        gc.collect()
        t = time.perf_counter()
        result = fn()
        out.append(time.perf_counter() - t)
    return out, result


def build_1hz_day(gras_text: bytes) -> bytes:
    """The 900 one-second epochs of the GRAS file repeated 96 times, shifted to fill a day."""
    head, sep, body = gras_text.partition(b"END OF HEADER")
    head += sep + body[: body.index(b"\n") + 1]
    lines = body[body.index(b"\n") + 1:].split(b"\n")
    epoch_at = [i for i, line in enumerate(lines) if line[:1] == b">"]
    base = [(int(lines[i][13:15]) - 17) * 3600 + int(lines[i][16:18]) * 60 + float(lines[i][19:30])
            for i in epoch_at]
    blocks = [head]
    for copy in range(96):
        for i, offset in zip(epoch_at, base):
            h, rest = divmod(copy * 900 + offset, 3600)
            m, s = divmod(rest, 60)
            lines[i] = b"> 2022 11 11 %02d %02d%11.7f" % (int(h), int(m), s) + lines[i][29:]
        blocks.append(b"\n".join(lines))
    return b"".join(blocks)


def one_hz_day() -> Path:
    """The 1 Hz day as a plain RINEX file in WORK, built once."""
    WORK.mkdir(parents=True, exist_ok=True)
    day = WORK / "GRAS1HZ_R_20223150000_01D_01S_MO.rnx"
    if not day.exists():
        tmp = day.with_suffix(f".{os.getpid()}.part")
        tmp.write_bytes(build_1hz_day(gzip.decompress((DATA / GRAS).read_bytes())))
        tmp.replace(day)
    return day
