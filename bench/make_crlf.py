# Writes SIZE bytes of CR-dense random data to FILE, for bench/compare:
#   python3 bench/make_crlf.py SIZE FILE
# Random bytes in which 1 byte in 16 becomes a CR LF pair and 1 in 32 a lone
# CR (also in front of another CR or a CR LF pair). Ctrl-Z (0x1A) becomes
# 0x1B, so that text mode reads the whole file.
import os, sys
size = int(sys.argv[1])
table = bytearray(range(256))
for b in range(0x10):
    table[b] = 0x00
for b in range(0x10, 0x18):
    table[b] = 0x01
table[0x1A] = 0x1B
table = bytes(table)
done = 0
with open(sys.argv[2], "wb") as out:
    while done < size:
        chunk = os.urandom(1 << 24).translate(table)
        chunk = chunk.replace(b"\x00", b"\r\n").replace(b"\x01", b"\r")
        chunk = chunk[: size - done]
        out.write(chunk)
        done += len(chunk)
