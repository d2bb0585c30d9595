#!/usr/bin/env python3
"""Generates a tree of files for the benchmarks.

make_tree.py DIR FILES MIN_KIB MAX_KIB [BIG_MIB]
  FILES files of MIN_KIB..MAX_KIB KiB in nested folders (about 50 files a
  folder, three levels deep), and, when BIG_MIB is given, one file of that
  many MiB. Contents are pseudo-random and the same for the same arguments.
"""
import os
import random
import sys


def main():
    root, files, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    big = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    rng = random.Random(42)
    pool = rng.randbytes(hi * 1024 + 4096)
    for i in range(files):
        folder = os.path.join(root, f"d{i // 2500:02d}", f"e{i // 250:03d}", f"f{i // 50:04d}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(lo * 1024, hi * 1024)
        start = rng.randint(0, 4096)
        with open(os.path.join(folder, f"file{i:06d}.dat"), "wb") as f:
            f.write(pool[start:start + size])
    if big:
        os.makedirs(root, exist_ok=True)
        block = rng.randbytes(1 << 20)
        with open(os.path.join(root, "big.bin"), "wb") as f:
            for i in range(big):
                f.write(block[i % 251:] + block[:i % 251])


if __name__ == "__main__":
    main()
