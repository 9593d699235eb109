# Plots throughput against file size for hashpin, md5sum and openssl from the
# size_BYTES.ROUND.json files hyperfine wrote into RESULTS, and prints each
# point as "tool size MiB/s". Needs matplotlib (python3-matplotlib).
#   python3 bench/plot.py RESULTS OUT.png CPU_NAME
import glob, json, os, statistics, sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
results, out, cpu = sys.argv[1:4]
series = {}
runs = {}
for path in glob.glob(os.path.join(results, "size_*.json")):
    size = int(os.path.basename(path).split(".")[0][len("size_"):])
    with open(path) as f:
        for r in json.load(f)["results"]:
            runs.setdefault((r["command"], size), []).extend(r["times"])
for (command, size), times in runs.items():
    series.setdefault(command, []).append((size, size / statistics.median(times) / 2**20))
fig, (ax, rel) = plt.subplots(2, 1, figsize=(7.5, 7), sharex=True, gridspec_kw=dict(height_ratios=[3, 2]))
points = {name: sorted(series.get(name, [])) for name in ("hashpin", "md5sum", "openssl")}
for name, p in points.items():
    ax.plot([x[0] for x in p], [x[1] for x in p], marker="o", label=name)
    for size, value in p:
        print(f"{name} {size} {value:.1f} MiB/s")
base = dict(points["md5sum"])
for name in ("hashpin", "md5sum", "openssl"):
    p = [(size, base[size] / value) for size, value in points[name] if size in base]
    rel.plot([x[0] for x in p], [x[1] for x in p], marker="o", label=name)
ax.set_xscale("log", base=2)
ax.set_yscale("log")
ticks = sorted({x[0] for p in points.values() for x in p})
rel.set_xticks(ticks)
rel.set_xticklabels([f"{t >> 30} GiB" if t >= 2**30 else f"{t >> 20} MiB" if t >= 2**20 else f"{t >> 10} KiB"
                     for t in ticks], rotation=45)
rel.set_xlabel("file size (one file per process, binary mode, warm page cache)")
ax.set_ylabel("throughput, MiB/s\n(file size / median wall time)")
rel.set_ylabel("median time / md5sum's")
ax.set_title(f"MD5 of one file, whole process: {cpu}")
for a in (ax, rel):
    a.grid(True, which="both", alpha=0.3)
ax.legend()
fig.tight_layout()
fig.savefig(out, dpi=110)
