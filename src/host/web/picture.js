// The pictures the page saves, the very bytes of the native program's: a refresh as
// a PNG (what F12 in the window and `echocube record shot.png --refresh N` write), and
// a file handed to the browser to download.
//
// The PNG is 1600x1200, each Screen pixel 5 wide and 6 tall (square pixels at 4:3),
// 8-bit paletted, with the DAC's 256 colours as 8-bit levels. Its rows are filtered
// and compressed as the native writer has libpng and zlib do it: a Screen row all of
// one index as it is (unfiltered) in all six copies; any other, its first copy
// unfiltered and its five repeats as their difference from the row above (filter Up:
// all zeros); zlib's default level and strategy, a 32 KB window; the compressed
// stream cut into IDAT chunks of 8,192 bytes. The compression is pako's deflate, a
// port of zlib's that gives the same stream for the same settings: the page's test
// holds the file to the native one byte for byte.

// pako's deflate, a file of its own served beside the page and loaded the first time
// a picture is saved, checked against the digest the build put in.
const Pako = { name: '@pako_deflate.js@', integrity: '@pako_deflate.js:integrity@' };
let pako = null;

function loadPako() {
  if (!pako) {
    pako = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = Pako.name;
      script.integrity = Pako.integrity;
      script.onload = () => (globalThis.pako ? resolve(globalThis.pako)
                                             : reject(new Error(`${Pako.name} did not give the compressor`)));
      script.onerror = () => {
        pako = null;
        reject(new Error(`${Pako.name} could not be loaded`));
      };
      document.body.append(script);
    });
  }
  return pako;
}

const ScreenWidth = 320;
const ScreenHeight = 200;
// Each Screen pixel 5 across and 6 down: 1600x1200.
const Across = 5;
const Down = 6;
const IdatBytes = 8192;

const CrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CrcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// One chunk: its length, its type and data, and the CRC of those two.
function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// The PNG of a refresh: its 64,000 Screen indices and its DAC's 768 6-bit levels.
export async function refreshPng(screen, levels) {
  const { deflate } = await loadPako();
  const width = ScreenWidth * Across;
  const height = ScreenHeight * Down;
  const stride = width + 1;
  // The filtered rows: a filter byte, then the row (zeros for the repeats by Up).
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < ScreenHeight; ++y) {
    const source = screen.subarray(y * ScreenWidth, (y + 1) * ScreenWidth);
    const first = y * Down * stride;
    for (let x = 0; x < ScreenWidth; ++x) rows.fill(source[x], first + 1 + x * Across, first + 1 + (x + 1) * Across);
    const oneIndex = source.every((index) => index === source[0]);
    for (let repeat = 1; repeat < Down; ++repeat) {
      if (oneIndex) rows.copyWithin(first + repeat * stride, first, first + stride);
      else rows[first + repeat * stride] = 2;
    }
  }
  const compressed = deflate(rows, { level: 6, windowBits: 15, memLevel: 8, strategy: 0 });

  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 3, 0, 0, 0], 8);  // 8 bits, a palette, deflate, adaptive filters, no interlace
  const palette = levels.map((level) => Math.floor(((level & 63) * 255 + 31) / 63));
  const parts = [Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), chunk('IHDR', header),
                 chunk('PLTE', palette)];
  for (let at = 0; at < compressed.length; at += IdatBytes) {
    parts.push(chunk('IDAT', compressed.subarray(at, at + IdatBytes)));
  }
  parts.push(chunk('IEND', new Uint8Array(0)));
  return new Blob(parts, { type: 'image/png' });
}

// The native program's name for a picture of refresh `refresh`.
export const pictureName = (refresh) => `echocube-refresh-${String(refresh).padStart(5, '0')}.png`;

// Hands `blob` to the browser as a download named `name`.
export function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The browser has taken the file by the time a minute has passed.
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
