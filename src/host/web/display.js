// The display's geometry: the canvas's size in device pixels, and where the 4:3
// picture goes in it.

export const ScreenWidth = 320;
export const ScreenHeight = 200;

// Where the picture goes: the largest 4:3 rectangle in the canvas, centred, sizes
// rounded to the nearest pixel (picture/picture.cpp's fit_picture).
export function fitPicture(width, height) {
  const rect = { x: 0, y: 0, width, height };
  if (width * 3 > height * 4) {
    rect.width = Math.max(Math.floor((height * 4 + 1) / 3), 1);
  } else {
    rect.height = Math.max(Math.floor((width * 3 + 2) / 4), 1);
  }
  rect.x = Math.floor((width - rect.width) / 2);
  rect.y = Math.floor((height - rect.height) / 2);
  return rect;
}

// The canvas's size in device pixels, as the browser lays it out, and a number
// that changes whenever what is drawn must be drawn whole again.
export const display = { width: 1, height: 1, generation: 0 };

// Takes the canvas's size from a ResizeObserver's `entry` (or, with none, from its
// layout).
export function measure(canvas, entry) {
  const ratio = window.devicePixelRatio || 1;
  const css = entry?.contentBoxSize?.[0];
  let width = Math.round((css ? css.inlineSize : canvas.clientWidth) * ratio);
  let height = Math.round((css ? css.blockSize : canvas.clientHeight) * ratio);
  // The browser's own count of device pixels is exact where the CSS size times the
  // ratio is not a whole number; it is taken where it agrees with that product (an
  // emulated ratio leaves it at the CSS size).
  const device = entry?.devicePixelContentBoxSize?.[0];
  if (device && Math.abs(device.inlineSize - width) <= 1 && Math.abs(device.blockSize - height) <= 1) {
    width = device.inlineSize;
    height = device.blockSize;
  }
  display.width = Math.max(1, width);
  display.height = Math.max(1, height);
}
