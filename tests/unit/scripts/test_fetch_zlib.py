"""scripts/fetch-zlib against a fake apt (apt-cache, apt-get, dpkg-source first on PATH):
when the newest version is missing from the archive it says nothing of that and names, in
one line, the version it fetched; each listed version is tried once; when none can be
fetched it fails naming them all; a folder that holds the source already is left alone.
Usage: test_fetch_zlib.py SOURCE_ROOT"""

import os
import subprocess
import sys
import tempfile

NEWEST = "1:1.2.13.dfsg-1+deb12u1"
OLDER = "1:1.2.13.dfsg-1"
# As apt lists them here: the older version twice (two suites), the newest last.
SHOWSRC = f"Package: zlib\nVersion: {OLDER}\n\nPackage: zlib\nVersion: {OLDER}\n\nPackage: zlib\nVersion: {NEWEST}\n"

APT_CACHE = f"""#!/bin/sh
[ "$1 $2" = "showsrc zlib" ] && printf '%s' '{SHOWSRC}'
"""
# apt-get source [-qq] SPEC: fails for the specs in $FAKE_MISSING, else unpacks a tiny tree.
APT_GET = """#!/bin/sh
[ "$1" = source ] || exit 100
for spec; do :; done
echo "$spec" >> "$FAKE_LOG"
case " $FAKE_MISSING " in
  *" $spec "*) echo "E: Failed to fetch http://deb.example/zlib.orig.tar.gz  404  Not Found" >&2; exit 100 ;;
esac
version=${spec#zlib=}
[ "$version" = zlib ] && version=$FAKE_NEWEST
mkdir zlib-1.2.13.dfsg
for f in inflate.c zlib.h zconf.h; do echo "/* $version */" > zlib-1.2.13.dfsg/$f; done
printf 'Source: zlib\\nVersion: %s\\n' "$version" > zlib_1.2.13.dfsg.dsc
"""


def main():
    script = os.path.join(sys.argv[1], "scripts", "fetch-zlib")
    failures = []
    with tempfile.TemporaryDirectory(prefix="corvane-fetch-zlib-test-") as work:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        for name, text in (("apt-cache", APT_CACHE), ("apt-get", APT_GET), ("dpkg-source", "#!/bin/sh\n")):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        log = os.path.join(work, "apt-get.log")
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)

        def fetch(dest, missing):
            if os.path.exists(log):
                os.unlink(log)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], TMPDIR=tmp, FAKE_LOG=log,
                       FAKE_MISSING=" ".join(missing), FAKE_NEWEST=NEWEST)
            p = subprocess.run([script, dest], capture_output=True, text=True, env=env, timeout=60)
            tried = open(log).read().split() if os.path.exists(log) else []
            return p, tried

        def expect(cond, what):
            if not cond:
                failures.append(what)

        # The newest version is missing: one line, naming the one fetched.
        dest = os.path.join(work, "zlib-a")
        p, tried = fetch(dest, ["zlib", "zlib=" + NEWEST])
        expect(p.returncode == 0, f"fetched: status {p.returncode}")
        expect(p.stderr == f"scripts/fetch-zlib: fetched zlib {OLDER} with apt-get source into {dest}\n",
               f"one line naming the version: {p.stderr!r}")
        expect(tried == ["zlib", "zlib=" + OLDER], f"tried in order: {tried}")
        expect(open(os.path.join(dest, "inflate.c")).read() == f"/* {OLDER} */\n", "the source is in place")

        # Already there: silent, apt untouched.
        p, tried = fetch(dest, [])
        expect(p.returncode == 0 and p.stderr == "" and tried == [], f"present: nothing done ({p.stderr!r}, {tried})")

        # Nothing can be fetched: each version tried once, all named.
        dest = os.path.join(work, "zlib-b")
        everything = ["zlib", "zlib=" + OLDER, "zlib=" + NEWEST]
        p, tried = fetch(dest, everything)
        expect(p.returncode == 1, f"none fetched: status {p.returncode}")
        expect(tried == everything, f"each tried once: {tried}")
        expect(p.stderr.endswith("scripts/fetch-zlib: apt-get source failed for each of: " + " ".join(everything) + "\n"),
               f"the failure names every attempt: {p.stderr!r}")
        expect("404" in p.stderr, f"and shows apt's own words: {p.stderr!r}")
        expect(not os.path.exists(dest), "no partial source folder")
        left = [n for n in os.listdir(tmp) if not n.endswith(".lock")]
        expect(not left, f"no work folders left: {left}")

    if failures:
        print("fetch-zlib: FAILED")
        for f in failures:
            print(f"  - {f}")
        return 1
    print("fetch-zlib: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
