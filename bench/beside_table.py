# Prints the table of bench/compare --beside from hyperfine's JSON exports:
# for every workload the median wall time of hashpin and of the build beside
# it, and their ratio (beside / hashpin; below 1 means the build beside is
# faster), with the user CPU times' ratio.
#   python3 bench/beside_table.py RESULTS SIZE_LABEL COUNT_LABEL HASHPIN BESIDE
import glob, json, os, statistics, sys
results, size_label, count_label, hashpin, beside = sys.argv[1:6]
times, user = {}, {}
for path in sorted(glob.glob(os.path.join(results, "beside-*.json"))):
    group = os.path.basename(path).split(".")[0]
    with open(path) as f:
        for r in json.load(f)["results"]:
            times.setdefault((group, r["command"]), []).extend(r["times"])
            user.setdefault((group, r["command"]), []).extend(r["user"] if isinstance(r["user"], list) else [r["user"]])
rows = [
    ("beside-binary", f"binary, {size_label} random (-b)"),
    ("beside-text-random", f"text mode, {size_label} random"),
    ("beside-text-crlf", f"text mode, {size_label} CR-dense"),
    ("beside-text-lines", f"text mode, {size_label} CR LF text"),
    ("beside-small", f"{count_label} files of 1 KiB (-b)"),
    ("beside-startup", "start-up: one 1 KiB file (-b)"),
]
def fmt(seconds):
    return f"{seconds * 1000:.2f} ms" if seconds < 0.1 else (f"{seconds * 1000:.0f} ms" if seconds < 10 else f"{seconds:.2f} s")
print()
print(f"hashpin: {hashpin}\nbeside:  {beside}\n")
print("| workload | hashpin median | beside median | beside / hashpin | user CPU ratio | runs |")
print("|---|---:|---:|---:|---:|---:|")
for group, label in rows:
    a, b = times.get((group, "hashpin")), times.get((group, "beside"))
    if not a or not b:
        continue
    ma, mb = statistics.median(a), statistics.median(b)
    ua, ub = statistics.mean(user[(group, "hashpin")]), statistics.mean(user[(group, "beside")])
    print(f"| {label} | {fmt(ma)} | {fmt(mb)} | {mb / ma:.3f} | {ub / ua if ua else float('nan'):.3f} | {len(a)} |")
