"""Seed corpora for the fuzz harnesses: small cuts of the real files in ../shared/data (never
copied into the repository), packed as the readers meet them, plus a few hand-written texts.

    python tests/fuzz/make_seeds.py OUT_DIR
writes OUT_DIR/<harness>/<seed> for every harness; without ../shared/data only the
hand-written seeds are written."""
import gzip
import shutil
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"
# Small enough for the fuzzer to mutate quickly, long enough to hold a header and epochs.
CUT_BYTES = 12_000

OBS = ["zimm0010.21o", "bahr1620.04o", "mixed211.05o", "pdel0010.21o", "observation_v3.22o",
       "KMS300DNK_R_20221591000_01H_30S_MO.rnx", "pixel6.23o", "07590920.05o"]
OBS_GZ = ["CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz", "york0440.15o.gz"]
CRX = ["hatanaka/delf0010.21d", "hatanaka/KMS300DNK_R_20221591000_01H_30S_MO.crx"]
SP3 = ["igs21385.sp3"]
NAV = ["nav/dlf10010.21g"]
NAV_GZ = ["nav/cbw10010.21n.gz", "nav/ESBC00DNK_R_20201770000_01D_MN.rnx.gz",
          "nav/BRD400DLR_S_20230710000_01D_MN.rnx.gz", "nav/KMS300DNK_R_20221591000_01H_MN.rnx.gz"]
SP3_GZ = ["GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz", "NGA0OPSRAP_20251850000_01D_15M_ORB.SP3.gz"]

TEXT = ["G05", "g5", " 5", "R24", "E101", "C1C", "L2W", "S5Q", "D1", "2021-01-01T00:00:30Z",
        "2024-03-01T12:00:30.500Z", "2021 1 1 0 0 30.0000000", "  2021    01    01    00    00    0.0000000",
        "3.04", "2.11", "4.00", "1e308", "-0.5", "4294967295", "nan", "\u00e9t\u00e9"]


def cut(data: bytes, n=CUT_BYTES) -> bytes:
    """The first n bytes, ended at a line end."""
    head = data[:n]
    return head[: head.rfind(b"\n") + 1] or head


def unix_compress(data: bytes):
    if shutil.which("compress") is None:
        return None
    return subprocess.run(["compress", "-c", "-f"], input=data, stdout=subprocess.PIPE, check=True).stdout


def main(out: Path):
    seeds = {h: {} for h in ["fuzz_obs_reader", "fuzz_crx", "fuzz_gzip", "fuzz_lzw", "fuzz_sp3",
                             "fuzz_text", "fuzz_analyses", "fuzz_nav"]}
    for i, t in enumerate(TEXT):
        seeds["fuzz_text"][f"text{i}"] = t.encode()
    if DATA.is_dir():
        texts = {name: cut((DATA / name).read_bytes()) for name in OBS}
        texts.update({name: cut(gzip.decompress((DATA / name).read_bytes())) for name in OBS_GZ})
        for name, t in texts.items():
            stem = Path(name).name
            seeds["fuzz_obs_reader"][stem] = t
            seeds["fuzz_analyses"][stem] = t
            seeds["fuzz_gzip"][stem + ".gz"] = gzip.compress(t, mtime=0)
        for name in ["zimm0010.21o", "pdel0010.21o"]:
            seeds["fuzz_obs_reader"][name + ".gz"] = gzip.compress(texts[name], mtime=0)
            if (z := unix_compress(texts[name])) is not None:
                seeds["fuzz_obs_reader"][name + ".Z"] = z
                seeds["fuzz_lzw"][name + ".Z"] = z
        for name in CRX:
            t = cut((DATA / name).read_bytes())
            stem = Path(name).name
            seeds["fuzz_crx"][stem] = t
            seeds["fuzz_obs_reader"][stem] = t
            seeds["fuzz_obs_reader"][stem + ".gz"] = gzip.compress(t, mtime=0)
            if (z := unix_compress(t)) is not None:
                seeds["fuzz_lzw"][stem + ".Z"] = z
        orbits = {name: cut((DATA / name).read_bytes()) for name in SP3}
        orbits.update({name: cut(gzip.decompress((DATA / name).read_bytes())) for name in SP3_GZ})
        for name, t in orbits.items():
            seeds["fuzz_sp3"][Path(name).name] = t
        seeds["fuzz_sp3"]["igs.sp3.gz"] = gzip.compress(orbits["igs21385.sp3"], mtime=0)
        navs = {name: cut((DATA / name).read_bytes()) for name in NAV}
        navs.update({name: cut(gzip.decompress((DATA / name).read_bytes())) for name in NAV_GZ})
        for name, t in navs.items():
            seeds["fuzz_nav"][Path(name).name] = t
        seeds["fuzz_nav"]["cbw.21n.gz"] = gzip.compress(navs["nav/cbw10010.21n.gz"], mtime=0)
    for harness, files in seeds.items():
        d = out / harness
        d.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (d / name).write_bytes(data)
    print(f"seeds: {sum(len(f) for f in seeds.values())} files in {out}"
          + ("" if DATA.is_dir() else f" (hand-written only: {DATA} is absent)"))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
