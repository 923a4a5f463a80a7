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

// Whole pixels (the window's --integer): each Screen pixel a whole number of device
// pixels across and down, the factors as near the monitor's 5:6 as whole numbers
// allow (picture/picture.cpp's integer_factors), the picture centred with bars.
function integerPicture(width, height) {
  let factors = { x: 1, y: 1 };
  for (let y = Math.max(Math.floor(height / ScreenHeight), 1); y > 1; --y) {
    // The pixel's shape, 5:6, times y, rounded half up.
    const x = Math.max(Math.floor((y * 5 + 3) / 6), 1);
    if (x * ScreenWidth <= width) {
      factors = { x, y };
      break;
    }
  }
  const rect = { x: 0, y: 0, width: ScreenWidth * factors.x, height: ScreenHeight * factors.y };
  rect.x = Math.floor((Math.max(width, 1) - rect.width) / 2);
  rect.y = Math.floor((Math.max(height, 1) - rect.height) / 2);
  return rect;
}

// The canvas's size in device pixels, as the browser lays it out; whether the
// picture is drawn in whole pixels (else sharp: the largest 4:3 picture); and a
// number that changes whenever what is drawn must be drawn whole again.
export const display = { width: 1, height: 1, integer: false, generation: 0 };

// Where the picture goes in the canvas, as the scaling chosen puts it (the module's
// scaler does the same: PictureScaler::configure). A canvas smaller than the Screen
// cannot hold whole pixels: the picture is fitted there instead.
export function pictureRect(width = display.width, height = display.height) {
  if (display.integer) {
    const rect = integerPicture(width, height);
    if (rect.width <= width && rect.height <= height) return rect;
  }
  return fitPicture(width, height);
}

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
