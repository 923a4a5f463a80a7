// The player's controls: the keys the page takes, the buttons over the picture, and
// the pointer and controls hidden while the mouse is still. Every key of the page is
// in the table below, its handler beside it.
import * as player from './player.js';
import { isBeingDragged, isTimeline } from './timeline.js';

// The controls and the pointer hide when the mouse has been still this long.
const IdleMs = 2000;

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
    return;
  }
  const request = document.documentElement.requestFullscreen?.();
  // Esc belongs to the show: with the keyboard locked, holding it leaves fullscreen.
  request?.then(() => navigator.keyboard?.lock?.(['Escape'])).catch(() => {});
}

// Copies a link to the refresh on show, and says so over the picture.
const said = document.getElementById('said');
let saidTimer = 0;
export function say(text) {
  said.textContent = text;
  said.hidden = false;
  clearTimeout(saidTimer);
  saidTimer = setTimeout(() => { said.hidden = true; }, 3000);
}
async function copyLink() {
  if (player.state !== 'playing') return;
  const link = player.linkHere();
  try {
    await navigator.clipboard.writeText(link);
    say(`Copied a link to refresh ${player.shownRefresh}`);
  } catch {
    // No clipboard here (an insecure origin, or refused): the link to copy by hand.
    say(link);
  }
}

// The keys the page takes, and on which screens; every other key, and every key
// with Ctrl or Meta (or Alt, but for Alt+Enter), stays the browser's: F5, F11, F12,
// Ctrl+R, Ctrl+plus and the rest work as on any page. `codes` are the keys' places
// (event.code, whatever the layout), `keys` what they type (event.key).
// The page's own keys are here; the player's, the window's too, come from the program
// (the module's facts: player/controls.hpp's one table of keys), after these.
const Keys = [
  { codes: ['Space', 'Enter', 'NumpadEnter'], screens: ['ready', 'ended'], down: player.play },
  { codes: ['Escape'], screens: ['playing'], down: player.pressEscape, up: player.releaseEscape },
  { codes: ['Enter', 'NumpadEnter'], alt: true, screens: ['ready', 'playing', 'ended', 'failed', 'loading', 'computing'],
    down: toggleFullscreen },
  { keys: ['c', 'C'], screens: ['playing'], down: copyLink },
  { keys: ['i', 'I'], screens: ['playing'], down: () => player.toggleFigures() },
];

// The player's key that `event` is, while the show plays: by its place (event.code)
// or by the character it types, a letter in either case; the seeks and steps repeat
// while held.
function playerKey(event) {
  const keys = player.session.facts?.keys;
  if (player.state !== 'playing' || event.altKey || !keys) return null;
  const typed = event.key.length === 1 ? event.key.toLowerCase() : '';
  const key = keys.find((entry) => (entry.key.length > 1 ? entry.key === event.code : entry.key === typed) &&
                                   (entry.shift === 'either' || (entry.shift === 'held') === event.shiftKey));
  return key ? { repeat: key.repeat, down: () => player.control(key.control) } : null;
}
// The keys the timeline keeps while it is being dragged: its own arrows.
const TimelineCodes = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];

// The page's keys work whatever has the focus: a focused button keeps only its Enter
// (Space is the page's pause, never a second click), and the timeline its arrows
// only while it is dragged.
function binding(event) {
  if (event.ctrlKey || event.metaKey) return null;
  const target = event.target;
  if (!event.altKey && (event.code === 'Enter' || event.code === 'NumpadEnter') &&
      target instanceof Element && target.closest('button, a, input, select, textarea')) {
    return null;
  }
  if (isTimeline(target) && isBeingDragged() && TimelineCodes.includes(event.code)) return null;
  const state = player.state;
  return Keys.find((entry) => Boolean(entry.alt) === event.altKey && entry.screens.includes(state) &&
                              (entry.codes?.includes(event.code) || entry.keys?.includes(event.key))) ??
         playerKey(event);
}

window.addEventListener('keydown', (event) => {
  const entry = binding(event);
  if (!entry) return;
  event.preventDefault();
  if (entry.up || entry.repeat || !event.repeat) entry.down(event);
});
window.addEventListener('keyup', (event) => {
  // A key let go anywhere, with any modifier, ends its press: Esc never sticks.
  if (player.state === 'playing' && event.code === 'Escape' && player.escapeHeld()) {
    event.preventDefault();
    player.releaseEscape();
  }
});
window.addEventListener('blur', player.releaseEscape);

// The buttons over the picture. Esc has one of its own where there may be no keyboard.
document.getElementById('escape').addEventListener('click', player.tapEscape);
document.getElementById('pause').addEventListener('click', player.togglePause);
document.getElementById('resume').addEventListener('click', player.togglePause);
document.getElementById('link').addEventListener('click', copyLink);
document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
// A control clicked or tapped gives the focus back to the page, so that the next
// key is the page's; one reached with Tab keeps it.
document.addEventListener('click', (event) => {
  const control = event.target instanceof Element && event.target.closest('#controls button, #player button, #resume');
  if (control && event.detail > 0) control.blur();
});

// The pointer and the controls hide while the mouse is still and the show plays.
let idleTimer = 0;
function stir() {
  document.body.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (player.state === 'playing') document.body.classList.add('idle');
  }, IdleMs);
}
window.addEventListener('pointermove', stir);
window.addEventListener('pointerdown', stir);
stir();
