// How the page draws the picture: with WebGL where there is a GPU (webgl.js), else
// on a 2D canvas, the picture scaled by the module.
import { display } from './display.js';
import { webglDrawing } from './webgl.js';

// The 2D canvas: the module scales the picture to the canvas's size itself (the
// window's scaler) and hands over the whole canvas's pixels, of which the page puts
// only the parts that changed. A new size is taken when the module next draws, so
// that the canvas is never cleared without being drawn again in the same frame.
// `playing` says whether the show is on (a new size then waits for its picture).
function canvasDrawing(canvas, playing) {
  const context = canvas.getContext('2d', { alpha: false });
  let image = null;
  return {
    name: 'canvas',
    webgl: false,
    // Pictures drawn, for tests and the console.
    drawn: 0,
    resize() {
      if (!playing()) this.blank();
    },
    takeSize() {
      if (canvas.width !== display.width || canvas.height !== display.height) {
        canvas.width = display.width;
        canvas.height = display.height;
      }
    },
    presentPixels(pixels, width, height, areas) {
      if (!image || image.data.buffer !== pixels.buffer || image.data.byteOffset !== pixels.byteOffset ||
          image.width !== width || image.height !== height) {
        image = new ImageData(pixels, width, height);
      }
      for (let i = 0; i < areas.length; i += 4) {
        context.putImageData(image, 0, 0, areas[i], areas[i + 1], areas[i + 2], areas[i + 3]);
      }
      this.drawn += 1;
    },
    blank() {
      image = null;
      this.takeSize();
      context.fillStyle = '#000';
      context.fillRect(0, 0, canvas.width, canvas.height);
    },
  };
}

// The drawing the address asks for (`forced`: 'webgl', 'canvas' or undefined, the
// page's choice: WebGL on a GPU, else the 2D canvas); null if it asks for WebGL and
// the browser has none. `restored` is called when a lost WebGL context is back.
export function chooseDrawing(canvas, forced, { playing, restored }) {
  if (forced === 'canvas') return canvasDrawing(canvas, playing);
  const webgl = webglDrawing(canvas, display, forced === 'webgl', restored);
  if (webgl || forced === 'webgl') return webgl;
  return canvasDrawing(canvas, playing);
}
