# Prints the table of bench/compare from hyperfine's JSON exports: for every
# workload hashpin's median, the peer's, their ratio against the target, and
# the ratio of CPU times; then every command's figures. Optionally writes the
# table's figures as JSON.
#   python3 bench/table.py RESULTS SIZE_LABEL COUNT_LABEL JSON_OUT
# RESULTS holds GROUP.ROUND.json files; JSON_OUT may be "" for none.
import glob, json, os, statistics, sys
results, size_label, count_label, json_out = sys.argv[1:5]
times, user, system = {}, {}, {}
for path in sorted(glob.glob(os.path.join(results, "*.json"))):
    group = os.path.basename(path).split(".")[0]
    with open(path) as f:
        for r in json.load(f)["results"]:
            key = f"{group}: {r['command']}"
            times.setdefault(key, []).extend(r["times"])
            user.setdefault(key, []).append(r["user"])
            system.setdefault(key, []).append(r["system"])
median = {c: statistics.median(t) for c, t in times.items()}
# target, workload, hashpin's command, the peer's, limit, and what the ratio
# is of: "wall" (median wall times) or "user" (median user CPU times).
rows = [
    ("1", f"binary, {size_label} random: hashpin -b / md5sum -b", "binary: hashpin -b random", "binary: md5sum -b random", 0.95, "wall"),
    ("-", f"binary, {size_label} random: hashpin -b / openssl dgst -md5", "openssl: hashpin -b random", "openssl: openssl random", None, "wall"),
    ("2", f"text / binary, {size_label} random", "text-random: hashpin random", "text-random: hashpin -b random", 1.03, "wall"),
    ("2", f"text / binary, {size_label} CR-dense", "text-crlf: hashpin crlf", "text-crlf: hashpin -b crlf", 1.00, "wall"),
    ("-", f"text, {size_label} CR-dense: hashpin / md5sum -b", "text-crlf: hashpin crlf", "text-crlf: md5sum -b crlf", None, "wall"),
    ("7", f"text / binary, {size_label} CR LF text (user CPU)", "text-lines: hashpin lines", "text-lines: hashpin -b lines", 1.02, "user"),
    ("7", f"text, {size_label} CR LF text: hashpin / md5sum", "text-lines: hashpin lines", "text-lines: md5sum lines", 0.97, "wall"),
    ("3", f"{count_label} files of 1 KiB: hashpin -b / md5sum -b", "small: hashpin -b small", "small: md5sum -b small", 1.00, "wall"),
    ("4", f"check {count_label} files: hashpin -c / md5sum -c --quiet", "small: hashpin -c small", "small: md5sum -c small", 1.00, "wall"),
    ("4", f"check {size_label} file: hashpin -c / md5sum -c", "check-large: hashpin -c random", "check-large: md5sum -c random", 1.00, "wall"),
    ("6", "start-up, empty stdin: hashpin / md5sum", "startup: hashpin stdin", "startup: md5sum stdin", 1.00, "wall"),
]
def fmt(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"
out = []
print()
cpu = {c: statistics.mean(user[c]) + statistics.mean(system[c]) for c in times}
print("| target | workload | hashpin median | peer median | ratio | target | met | CPU ratio |")
print("|---|---|---:|---:|---:|---:|---|---:|")
user_median = {c: statistics.median(u) for c, u in user.items()}
for target, name, mine, peer, limit, measure in rows:
    if mine not in median or peer not in median:
        continue
    figures = user_median if measure == "user" else median
    ratio = figures[mine] / figures[peer]
    met = "-" if limit is None else ("yes" if ratio <= limit else "NO")
    limit_text = "-" if limit is None else f"<= {limit:.2f}"
    cpu_ratio = cpu[mine] / cpu[peer]
    print(f"| {target} | {name} | {fmt(figures[mine])} | {fmt(figures[peer])} | {ratio:.3f} | {limit_text} | {met} | {cpu_ratio:.3f} |")
    out.append(dict(target=target, workload=name, measure=measure, hashpin=figures[mine], peer=figures[peer],
                    ratio=ratio, limit=limit, cpu_ratio=cpu_ratio))
print()
print("ratio: of the median wall times, which the targets are set on, except the rows marked user CPU: of the")
print("median user CPU times (hyperfine's mean of each round). CPU ratio: of the mean user + system times, for")
print("comparison on a machine that other work shares.")
print()
print("Every command (medians over all runs; user and system time are means):")
print()
print("| group: command | runs | median | min | user | system |")
print("|---|---:|---:|---:|---:|---:|")
for command, t in times.items():
    print(f"| {command} | {len(t)} | {fmt(median[command])} | {fmt(min(t))} | "
          f"{fmt(statistics.mean(user[command]))} | {fmt(statistics.mean(system[command]))} |")
if json_out:
    with open(json_out, "w") as f:
        json.dump(dict(rows=out, medians=median), f, indent=1)
