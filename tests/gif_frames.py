# Decodes a GIF with Pillow, a decoder of its own, and writes to standard output its
# width, height and frame count, then for each frame its delay in hundredths of a
# second and the whole picture a viewer shows then, as RGB bytes. The numbers are
# little-endian: 16-bit width, height, 32-bit count, 16-bit delays.
# Exits 2 if Pillow is missing, so that a test can skip.
import struct
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit(2)

with Image.open(sys.argv[1]) as gif:
    out = sys.stdout.buffer
    out.write(struct.pack("<HHI", gif.width, gif.height, gif.n_frames))
    for frame in range(gif.n_frames):
        gif.seek(frame)
        # Pillow gives the delay in milliseconds.
        out.write(struct.pack("<H", round(gif.info.get("duration", 0) / 10)))
        out.write(gif.convert("RGB").tobytes())
