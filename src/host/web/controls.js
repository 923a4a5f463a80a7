// The player's controls: the keys the page takes, the mouse over the picture, the
// buttons over it, the help, and the pointer and controls hidden while the mouse is
// still. The player's keys (and the mouse's clicks and wheel) are the program's own
// key table (player/controls.hpp), handed over in its facts, the window's keys as
// the page has them; the page's own keys are in the table below, each with its
// handler beside it.
import { display } from './display.js';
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

// Saves the refresh on show as the native program's picture of it (a download), and
// says so over the picture.
async function savePicture() {
  try {
    const saved = await player.savePicture();
    if (saved) say(`Refresh ${saved.refresh} saved as ${saved.name}`);
  } catch (error) {
    say(`The picture could not be made: ${error.message}`);
  }
}

// A control of the program's key table, as the page gives it.
const canDo = (control) => control !== 'screenshot' || typeof player.savePicture === 'function';
function act(control) {
  switch (control) {
    // The browser makes fullscreen only within the key's own event.
    case 'fullscreen': toggleFullscreen(); break;
    case 'screenshot': savePicture(); break;
    // Pausing, the seeks, the steps, the speeds, the help, the display kept on, and
    // quitting, which leaves the show on the page's end screen: the program's.
    default: player.control(control); break;
  }
}
// The control the program's key table gives a key (or a mouse action, by the places
// "Click", "DoubleClick", "WheelUp" and "WheelDown") while the show plays, if any.
function tableControl(place, symbol, event) {
  const keys = player.session.facts?.keys;
  if (player.state !== 'playing' || !keys) return null;
  const held = (need, down) => need === 'either' || (need === 'yes') === down;
  const row = keys.find((key) => (key.place ? key.place === place : key.symbol !== '' && key.symbol === symbol) &&
                                 held(key.shift, event.shiftKey) && held(key.ctrl, event.ctrlKey) &&
                                 held(key.alt, event.altKey));
  return row && canDo(row.control) ? row.control : null;
}
// What a key types, as the key table names it: a letter in lower case.
const typed = (key) => (key.length === 1 ? key.toLowerCase() : '');

// The page's own keys, and on which screens; every other key, and every key with Ctrl
// or Meta (or Alt, but for Alt+Enter), stays the browser's: F5, F11, F12, Ctrl+R,
// Ctrl+W, Ctrl+plus and the rest work as on any page. `codes` are the keys' places
// (event.code, whatever the layout), `keys` what they type (event.key).
const Keys = [
  { codes: ['Space', 'Enter', 'NumpadEnter'], screens: ['ready', 'ended'], down: player.play },
  { codes: ['Escape'], screens: ['playing'], down: player.pressEscape, up: player.releaseEscape },
  { codes: ['Enter', 'NumpadEnter'], alt: true, screens: ['ready', 'ended', 'failed', 'loading', 'computing'],
    down: toggleFullscreen },
  { keys: ['c', 'C'], screens: ['playing'], down: copyLink },
  { keys: ['i', 'I'], screens: ['playing'], down: () => player.toggleFigures() },
];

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
  // The player's, from the program's table: the seeks and steps repeat while held.
  const control = tableControl(event.code, typed(event.key), event);
  if (control) return { down: () => act(control), repeat: player.repeatsWhenHeld(control), control };
  const state = player.state;
  return Keys.find((entry) => Boolean(entry.alt) === event.altKey && entry.screens.includes(state) &&
                              (entry.codes?.includes(event.code) || entry.keys?.includes(event.key))) ?? null;
}

// Keys that never close the help: a modifier alone.
const Modifiers = ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock'];

window.addEventListener('keydown', (event) => {
  // Any key closes the help and does nothing else (Esc too, which is the show's);
  // but a picture is still taken under it.
  if (player.helpShown() && !Modifiers.includes(event.key) && !event.ctrlKey && !event.metaKey) {
    const entry = binding(event);
    if (entry?.control !== 'screenshot') {
      event.preventDefault();
      if (!event.repeat) player.control('help');
      return;
    }
  }
  const entry = binding(event);
  if (!entry) return;
  event.preventDefault();
  if (entry.up || entry.repeat || !event.repeat) entry.down(event);
});

// The mouse over the picture: a click pauses (or closes the help), a double-click
// toggles fullscreen (its two clicks leave the pause as it was), the wheel seeks.
const screen = document.getElementById('screen');
function pointer(place, event) {
  if (player.helpShown()) {
    if (place === 'Click') player.control('help');
    return false;
  }
  const control = tableControl(place, '', event);
  if (!control) return false;
  act(control);
  return true;
}
screen.addEventListener('click', (event) => pointer('Click', event));
screen.addEventListener('dblclick', (event) => pointer('DoubleClick', event));
screen.addEventListener('wheel', (event) => {
  if (event.deltaY === 0) return;
  if (pointer(event.deltaY < 0 ? 'WheelUp' : 'WheelDown', event)) event.preventDefault();
}, { passive: false });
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
document.getElementById('picture').addEventListener('click', savePicture);
document.getElementById('clip-button').addEventListener('click', () => player.saveClip(say));
document.getElementById('scaling').addEventListener('click', () => player.chooseScaling(!display.integer));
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
