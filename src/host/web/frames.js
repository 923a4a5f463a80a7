// The show's animation frames. While the show is held back (paused, or the page
// hidden) no animation frame is asked for: the show waits until `wake` is called
// (going on, the page shown again, a new size to draw).
let release = null;
let held = false;
// Animation frames run for the show, for tests and the console.
export let frames = 0;

export function wake() {
  if (release) {
    const go = release;
    release = null;
    go();
  }
}

// The next animation frame's time, after waiting while `holding()`.
export async function nextFrame(holding) {
  if (holding() || document.hidden) {
    await new Promise((resolve) => { release = resolve; });
    held = true;
  }
  return new Promise((resolve) => requestAnimationFrame((time) => {
    frames += 1;
    resolve(time);
  }));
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
