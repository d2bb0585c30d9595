#!/usr/bin/python3
"""Writes two fingerprint CSV files of N entries each for the diff benchmark.

Of the old entries 75% stay, 10% move (same checksum, other path), 10%
change (same path, other checksum) and 5% are removed; the new side adds 5%
new files, so both sides hold N entries.

usage: gen_fingerprints.py N OLD.csv NEW.csv
"""
import hashlib
import random
import sys


def checksum(tag, i):
    return hashlib.md5(b"%s%d" % (tag, i)).hexdigest()


def folder(i):
    return "proj/src/module%03d/part%02d" % (i % 997, (i // 997) % 50)


def main():
    n = int(sys.argv[1])
    rng = random.Random(n)
    moved, changed, removed = n // 10, n // 10, n // 20
    with open(sys.argv[2], "w", newline="\n") as old, open(sys.argv[3], "w", newline="\n") as new:
        old.write("folder,file,size,hash\n")
        new.write("folder,file,size,hash\n")
        for i in range(n):
            size = rng.randrange(1, 1 << 20)
            path = "%s,file%07d.txt" % (folder(i), i)
            h = checksum(b"f", i)
            old.write("%s,%d,%s\n" % (path, size, h))
            if i < moved:
                new.write("%s,renamed%07d.txt,%d,%s\n" % (folder(i + 7), i, size, h))
            elif i < moved + changed:
                new.write("%s,%d,%s\n" % (path, size + 100, checksum(b"c", i)))
            elif i < moved + changed + removed:
                new.write("proj/src/new/part%02d,added%07d.txt,%d,%s\n" % (i % 50, i, size, checksum(b"a", i)))
            else:
                new.write("%s,%d,%s\n" % (path, size, h))


if __name__ == "__main__":
    main()
