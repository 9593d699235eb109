# Copies standard input to standard output with every CR LF pair turned into
# LF: what text mode digests. bench/compare takes md5sum of its output as the
# expected text-mode digest of the CR-dense file:
#   python3 bench/crlf_to_lf.py <crlf.bin | md5sum
import sys
sys.stdout.buffer.write(sys.stdin.buffer.read().replace(b"\r\n", b"\n"))
