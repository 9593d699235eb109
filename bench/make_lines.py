# Writes SIZE bytes of ordinary CR LF text to FILE, for bench/compare:
#   python3 bench/make_lines.py SIZE FILE
# Lines of 20 to 79 letters and spaces, each ended by CR LF, as a text file
# from Windows holds them: a CR LF pair about every 52 bytes, no lone CR and
# no Ctrl-Z. The same bytes every time (a fixed seed).
import random, sys
size = int(sys.argv[1])
rng = random.Random(20261216)
alphabet = b"abcdefghijklmnopqrstuvwxyz      "  # letters, and a space in six of 32
letters = bytes(alphabet[b % 32] for b in range(256))
done = 0
with open(sys.argv[2], "wb") as out:
    while done < size:
        text = rng.randbytes(1 << 20).translate(letters)
        lines = []
        at = 0
        while True:
            length = rng.randint(20, 79)
            if at + length > len(text):
                break
            lines.append(text[at : at + length])
            at += length
        piece = b"\r\n".join(lines) + b"\r\n"
        piece = piece[: size - done]
        out.write(piece)
        done += len(piece)
