# Makes the folder DIR and fills it with COUNT files of 1 KiB of random bytes,
# named 00000, 00001, ..., for bench/compare:
#   python3 bench/make_small_files.py COUNT DIR
import os, sys
count, folder = int(sys.argv[1]), sys.argv[2]
os.mkdir(folder)
for n in range(count):
    with open(os.path.join(folder, "%05d" % n), "wb") as out:
        out.write(os.urandom(1024))
