# The pictures in docs/ are what the program makes: the README shows them, and the
# AppStream metadata's screenshot is docs/refresh-01700.png. Each still is recorded
# again (`echocube record docs/refresh-NNNNN.png --refresh NNNNN`) and compared with
# the committed one pixel for pixel, colours included, so a change to the show's
# picture tells whoever made it to make the pictures again.
# Exits 77 (skipped) if Pillow is missing.
#
#   /usr/bin/python3 tests/docs_pictures_test.py ECHOCUBE SOURCE_DIR
import glob
import os
import re
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("Pillow is missing (apt-get install python3-pil)")
    sys.exit(77)

program, source = sys.argv[1], sys.argv[2]
stills = sorted(glob.glob(os.path.join(source, "docs", "refresh-*.png")))
if not stills:
    sys.exit("no docs/refresh-*.png")
failures = 0
with tempfile.TemporaryDirectory() as work:
    for still in stills:
        refresh = int(re.search(r"refresh-(\d+)\.png$", still).group(1))
        made = os.path.join(work, os.path.basename(still))
        subprocess.run([program, "record", made, "--refresh", str(refresh)], check=True)
        with Image.open(still) as committed, Image.open(made) as again:
            same = (committed.size == again.size and committed.mode == again.mode
                    and committed.convert("RGB").tobytes() == again.convert("RGB").tobytes())
        print(f"{'ok  ' if same else 'FAIL'} docs/{os.path.basename(still)}"
              + ("" if same else f": not what `echocube record {os.path.basename(still)} --refresh {refresh}` makes"))
        failures += not same
sys.exit(1 if failures else 0)
