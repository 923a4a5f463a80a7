// The show's animation frames. While the show is held back (paused, or the page
// hidden) no animation frame is asked for: the show waits until `wake` is called
// (going on, the page shown again, a new size to draw).
let release = null;
let held = false;
let lastTime = -1;
// For tests, the console and the page's figures: animation frames run for the show,
// and those that came late (more than half a frame after the display's usual
// interval, the quickest of the last ones seen).
export let frames = 0;
export let lateFrames = 0;
const intervals = [];

export function wake() {
  if (release) {
    const go = release;
    release = null;
    go();
  }
}

// The display's usual interval between frames: the quickest of the last 30 seen (a
// busy machine only ever makes frames later).
function usualInterval() {
  return intervals.length < 10 ? 0 : Math.min(...intervals);
}

// The next animation frame's time, after waiting while `holding()`.
export async function nextFrame(holding) {
  if (holding() || document.hidden) {
    await new Promise((resolve) => { release = resolve; });
    held = true;
  }
  return new Promise((resolve) => requestAnimationFrame((time) => {
    frames += 1;
    if (held || lastTime < 0) {
      lastTime = time;
    } else {
      const interval = time - lastTime;
      const usual = usualInterval();
      if (usual > 0 && interval > usual * 1.5) lateFrames += 1;
      intervals.push(interval);
      if (intervals.length > 30) intervals.shift();
      lastTime = time;
    }
    resolve(time);
  }));
}

// A show starts: its figures from nothing.
export function resetFigures() {
  lateFrames = 0;
  lastTime = -1;
}

// Whether the show was held back before the frame that nextFrame returned last.
export function takeHeld() {
  const was = held;
  held = false;
  return was;
}

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) wake();
});
