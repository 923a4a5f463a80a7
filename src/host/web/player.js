// The show on the page: what the page is doing, playing and pausing, the player's
// commands for the module (seeks and steps, made exactly by the program's player),
// Esc for the show's keyboard, the on-screen display, the address kept at the refresh
// on show, and the object the module calls (`page`, src/host/web/page.cpp).
import { hashMode, inAddressTerms, startInAddress } from './address.js';
import { display, pictureRect } from './display.js';
import { lateFrames, nextFrame, resetFigures, takeHeld, wake } from './frames.js';
import * as messages from './messages.js';
import { tapWords } from './messages.js';
import { download, pictureName, refreshPng } from './picture.js';
import { showOnTimeline } from './timeline.js';

// Set-1 codes of Esc: the only key the show reads.
const EscPressed = 0x01;
const EscReleased = 0x81;
// A BIOS keyboard buffer holds 16 keys; the oldest are what the program would see.
const MaxPendingKeys = 16;

const canvas = document.getElementById('screen');
const pausedLabel = document.getElementById('paused');
const pauseButton = document.getElementById('pause');
const resumeButton = document.getElementById('resume');
const osd = document.getElementById('osd');
const figures = document.getElementById('figures');

// What the page has to play with, set as it loads: the module, the address read
// (readAddress), what the program says of the show (echocube_player_facts) and the
// drawing.
export const session = { module: null, address: null, facts: null, drawing: null };

// 'loading', 'ready' (waiting for a click or a key), 'playing', 'computing' (the
// deterministic mode), 'ended' (to be played again), 'failed' (this address or this
// browser cannot play).
export let state = 'loading';
export let paused = false;
// Esc as the show has been told (escDown) and as the viewer holds it (escHeld): a
// press while paused reaches the show at the resume only if Esc is still held then.
let escDown = false;
let escHeld = false;
// The show opened on a moment of a link: paused as soon as its first refresh is shown.
let pauseAtFirst = false;
const pendingKeys = [];
let programOutput = '';
let failureMessage = '';
// The number of the refresh on the screen, counted from 0 (-1: none yet), and the
// first one shown since the show started.
export let shownRefresh = -1;
export let firstRefresh = -1;
// How far the show went on its own clock since it started (each refresh it played,
// and one for each seek's landing), and how many of them were drawn: the end's
// figures, and the page's (?stats, i).
let played = 0;
let pictures = 0;
let moved = false;
let showFigures = false;
// The commands waiting for the next frame, and whether the program shows the
// on-screen display (while paused, and for a while after a seek, a step or a new
// speed: src/player/live_presenter.hpp).
const commands = [];
let osdShown = false;

export function fail(text, options = {}) {
  state = 'failed';
  messages.show(text, options);
  if (hashMode) document.title = 'failed';
}

// A failure of the module itself (it ran out of memory, or a fault of this build).
export function broken(error) {
  fail(`The show stopped unexpectedly (${error && error.message ? error.message : error}). ` +
       'Reload the page to try again.');
}

// The start screen, once the module is loaded and the address checked; `before`
// says something first (a link past the end).
export function ready(before = '') {
  state = 'ready';
  const how = tapWords() ? 'Tap to start the show.' : 'Click or press Space or Enter to start the show.';
  messages.show(before ? `${before} ${how}` : how,
                { clickable: true, start: 'Play the show', hintText: messages.startHint() });
}

function setPaused(value) {
  paused = value;
  showOsd();
  if (paused) keepAddress();
  pausedLabel.textContent = !paused ? '' : tapWords() ? 'Paused: tap Play to go on' : 'Paused: press Space or P to go on';
  pauseButton.textContent = paused ? 'Play' : 'Pause';
  pauseButton.setAttribute('aria-pressed', String(paused));
  if (!paused) {
    resumeButton.hidden = true;
    // Esc pressed while paused and still held is the show's now.
    if (escHeld && !escDown && state === 'playing') {
      queueKey(EscPressed);
      escDown = true;
    }
    wake();
  }
}
export function togglePause() {
  if (state === 'playing') setPaused(!paused);
}

// ---- The player ----
// A command for the program's player, read at the show's next frame (woken if it is
// paused); seeks given while one waits replace it, as the timeline's dragging does.
// Kind 1 is a control by its number, 2 a refresh to go to.
function command(kind, value) {
  if (state !== 'playing') return;
  const last = commands[commands.length - 1];
  if (kind === 2 && last?.kind === 2) last.value = value;
  else commands.push({ kind, value });
  moved = true;
  wake();
}
export function seekTo(refresh) {
  command(2, Math.max(0, Math.round(refresh)));
}
// Whether holding a control's key down repeats it (player/controls.hpp): the seeks
// and steps do.
export const repeatsWhenHeld = (name) => session.facts.controls.indexOf(name) <=
                                         session.facts.controls.indexOf('step_forward');
// The player's controls by name (player/controls.hpp); a step pauses first.
export function control(name) {
  if (state !== 'playing') return;
  if (name === 'pause') {
    togglePause();
    return;
  }
  if ((name === 'step_back' || name === 'step_forward') && !paused) setPaused(true);
  const number = session.facts.controls.indexOf(name);
  if (number < 0) return;
  // The help, the display kept on, and quitting move nothing.
  if (name === 'help' || name === 'display' || name === 'quit') {
    commands.push({ kind: 1, value: number });
    wake();
    return;
  }
  if (name === 'slower' || name === 'faster') {
    // The speed is not a move, and is remembered for the next visit.
    const speeds = session.facts.speeds.length;
    speed = Math.min(Math.max(speed + (name === 'faster' ? 1 : -1), 0), speeds - 1);
    remember('speed', String(speed));
    commands.push({ kind: 1, value: number });
    wake();
    return;
  }
  command(1, number);
}

// What the page remembers between visits (the speed, the scaling), where the browser
// lets it.
export function remembered(name) {
  try {
    return localStorage.getItem('echocube.' + name);
  } catch {
    return null;
  }
}
export function remember(name, value) {
  try {
    localStorage.setItem('echocube.' + name, value);
  } catch {
    // A browser that keeps nothing (private mode, storage off) forgets it.
  }
}
// The scaling: sharp (the largest 4:3 picture) or whole pixels (the window's
// --integer). Chosen with its button, remembered for the next visit unless `keep`
// is false (the address's &integer holds for that visit only).
const scalingButton = document.getElementById('scaling');
export function chooseScaling(integer, { keep = true } = {}) {
  if (keep) remember('scaling', integer ? 'integer' : 'sharp');
  scalingButton.setAttribute('aria-pressed', String(integer));
  if (display.integer === integer) return;
  display.integer = integer;
  display.generation += 1;
  placeOsd();
  session.drawing?.resize();
  // A paused show draws its picture again, in the new scaling.
  if (!session.drawing?.webgl) wake();
}

// The speed chosen, as an index into the program's speeds.
let speed = -1;

// The on-screen display: near the picture's top left corner, while paused, and for
// a while after the show moved.
export function placeOsd() {
  const ratio = display.width / Math.max(canvas.clientWidth, 1);
  const picture = pictureRect();
  osd.style.left = `calc(${picture.x / ratio}px + 1em)`;
  osd.style.top = `calc(${picture.y / ratio}px + 1em)`;
}
// The display's text, and its timeline: the part played, and the chapters' marks.
const osdLines = document.createElement('span');
const osdTimeline = document.createElement('span');
const osdPlayed = document.createElement('span');
osdTimeline.className = 'timeline';
osdPlayed.className = 'played';
osdTimeline.append(osdPlayed);
osd.replaceChildren(osdLines, osdTimeline);
function markTimeline(total) {
  if (osdTimeline.childElementCount > 1 || !session.facts) return;
  for (const chapter of session.facts.chapters) {
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.style.left = `${(100 * chapter.first) / total}%`;
    osdTimeline.append(mark);
  }
}
// Paused here, it shows at once, before the program's next frame says so. Its words
// and the part played change with every refresh; they are written into the page only
// while it shows (a hidden element changed on every frame is still styled again).
let osdWords = '';
let osdWidth = '';
let osdWidthWritten = '';
function showOsd() {
  const hidden = !(state === 'playing' && (paused || osdShown)) || osdWords === '';
  if (!hidden) {
    if (osdLines.textContent !== osdWords) osdLines.textContent = osdWords;
    if (osdWidthWritten !== osdWidth) {
      osdPlayed.style.width = osdWidth;
      osdWidthWritten = osdWidth;
    }
  }
  if (osd.hidden !== hidden) osd.hidden = hidden;
}
export const osdText = () => (osd.hidden ? '' : osdLines.textContent);

// The help: the player's keys as the program lists them, over the picture while the
// program says it shows.
const help = document.createElement('pre');
help.id = 'help';
help.hidden = true;
help.setAttribute('role', 'dialog');
help.setAttribute('aria-label', 'Keys');
osd.after(help);
export const helpShown = () => !help.hidden;
function showHelp(shown) {
  if (shown && help.textContent === '') help.textContent = session.facts.help.join('\n');
  // Set only when it changes: this runs on every refresh.
  const hidden = !(shown && state === 'playing');
  if (help.hidden !== hidden) help.hidden = hidden;
}

// While paused the address says where the show is, to be shared as a link.
function keepAddress() {
  if (state !== 'playing' || shownRefresh < 0) return;
  history.replaceState(null, '', `${location.pathname}${location.search}#refresh=${shownRefresh}`);
}
// The address of the refresh on show, as a link to that moment.
export function linkHere() {
  const base = `${location.origin}${location.pathname}${location.search}`;
  return shownRefresh < 0 ? base : `${base}#refresh=${shownRefresh}`;
}

// The page's figures: how far the show went, how many refreshes were drawn, how many
// animation frames came late.
function figuresText() {
  const never = Math.max(played - pictures, 0);
  return `${count(played, 'refresh', 'refreshes')} shown (${showTime(played)} of the show), ` +
         `${count(never, 'refresh', 'refreshes')} never drawn, ${count(lateFrames, 'frame', 'frames')} late`;
}
const count = (n, one, many) => `${n.toLocaleString('en')} ${n === 1 ? one : many}`;
function showTime(refreshes) {
  const [num, den] = session.facts.period;
  return `${(refreshes * num / den).toFixed(1)} s`;
}
function updateFigures() {
  const hidden = !showFigures || state !== 'playing';
  if (figures.hidden !== hidden) figures.hidden = hidden;
  if (!hidden) figures.textContent = figuresText();
}
// The figures over the picture, on and off (i, or &stats in the address).
export function toggleFigures(on = !showFigures) {
  showFigures = on;
  updateFigures();
}

// The refresh on show at a time of the show, as the program reckons it (the last
// whose retrace began at or before it: 35.5 s is refresh 2488).
const refreshAt = (time) => session.module.ccall('echocube_refresh_at', 'number', ['string'], [time]);
// The refresh a start of the address names.
export const startRefresh = (start) => start.refresh ?? refreshAt(start.time);
// What the page says of a start past the show's end, or '' for one inside it.
export function pastTheEnd(start) {
  const { refreshes } = session.facts;
  const refresh = startRefresh(start);
  if (refresh < refreshes) return '';
  const asked = start.refresh !== undefined ? `refresh ${refresh.toLocaleString('en')}`
                                            : `${start.text} (refresh ${refresh.toLocaleString('en')})`;
  return `The link asks for ${asked}, past the show's end: the show has ` +
         `${refreshes.toLocaleString('en')} refreshes, 0 to ${(refreshes - 1).toLocaleString('en')} ` +
         `(${showTime(refreshes)}).`;
}

window.addEventListener('hashchange', () => {
  // A new #refresh=N or #t=S typed into the address while the show plays goes there.
  let start = null;
  try {
    start = startInAddress();
  } catch (error) {
    return;
  }
  if (!start || state !== 'playing') return;
  const refresh = startRefresh(start);
  if (refresh !== shownRefresh) seekTo(refresh);
});

// ---- Esc, the show's key ----
function queueKey(code) {
  if (pendingKeys.length < MaxPendingKeys) pendingKeys.push(code);
}
// A press (a key's repeats are not presses) and a release of Esc, for the show.
export function pressEscape(event) {
  if (state !== 'playing' || event?.repeat) return;
  escHeld = true;
  if (escDown || paused) return;
  queueKey(EscPressed);
  escDown = true;
}
export function releaseEscape() {
  escHeld = false;
  if (!escDown) return;
  queueKey(EscReleased);
  escDown = false;
}
// Esc's button: a tap, which while paused the show never sees.
export function tapEscape() {
  pressEscape();
  releaseEscape();
}
export const escapeHeld = () => escHeld || escDown;

// ---- Pictures ----
// The refresh on show as a PNG, the native program's picture of it, downloaded:
// { refresh, name }, or null before the first refresh is shown.
let pictureTaken = null;
export async function savePicture() {
  if (state !== 'playing') return null;
  pictureTaken = null;
  // Called directly, not through ccall: the show's own call into the module is held
  // in a turn, and ccall would take this one for a second one held.
  if (session.module._echocube_picture() !== 0 || !pictureTaken) return null;
  const { refresh, screen, levels } = pictureTaken;
  const name = pictureName(refresh);
  download(await refreshPng(screen, levels), name);
  return { refresh, name };
}

// ---- Clips ----
// The chapter on show as a GIF, the one `echocube record x.gif --from A --to B`
// writes: made by the module while the show waits paused, its progress shown, then
// downloaded. `said(text)` says how it went. False if none can be made now.
const clipBox = document.getElementById('clip');
const clipText = document.getElementById('clip-text');
const clipProgress = document.getElementById('clip-progress');
let clip = null;

// The chapter that refresh `refresh` is in: its name, first and last refresh.
function chapterOf(refresh) {
  const { chapters, refreshes } = session.facts;
  const at = chapters.findLastIndex((chapter) => chapter.first <= refresh);
  if (at < 0) return null;
  const last = at + 1 < chapters.length ? chapters[at + 1].first - 1 : refreshes - 1;
  return { name: chapters[at].name, first: chapters[at].first, last };
}
export const clipName = ({ name, first, last }) =>
  `echocube-${name}-${String(first).padStart(5, '0')}-${String(last).padStart(5, '0')}.gif`;

export function saveClip(said) {
  if (state !== 'playing' || clip || shownRefresh < 0) return false;
  const chapter = chapterOf(shownRefresh);
  if (!chapter) return false;
  clip = { ...chapter, said };
  if (!paused) setPaused(true);
  clipText.textContent = `Saving the chapter ${chapter.name} (refreshes ${chapter.first} to ${chapter.last}) as a GIF`;
  clipProgress.value = 0;
  clipBox.hidden = false;
  commands.push({ kind: 3, value: chapter.first, last: chapter.last });
  wake();
  return true;
}
export const clipping = () => clip !== null;
function endClip(text) {
  const { said } = clip;
  clip = null;
  clipBox.hidden = true;
  said(text);
}

// ---- What the module calls (src/host/web/page.cpp) ----
export const page = {
  frame: () => nextFrame(() => paused),
  held: takeHeld,
  paused: () => paused,
  nextKey: () => (pendingKeys.length > 0 ? pendingKeys.shift() : -1),
  surface() {
    const { drawing } = session;
    if (!drawing.webgl) drawing.takeSize();
    return { webgl: drawing.webgl, width: display.width, height: display.height, integer: display.integer,
             generation: display.generation };
  },
  shown(refresh) {
    if (shownRefresh < 0) {
      firstRefresh = refresh;
      played = 1;
    } else if (moved) {
      played += 1;
    } else {
      played += Math.max(refresh - shownRefresh, 0);
    }
    moved = false;
    pictures += 1;
    shownRefresh = refresh;
    showOnTimeline(refresh);
    if (pauseAtFirst) {
      pauseAtFirst = false;
      setPaused(true);
      resumeButton.hidden = false;
    }
    if (paused) keepAddress();
    updateFigures();
  },
  nextCommand: () => commands.shift() ?? null,
  display(first, second, shown, help, refresh, total) {
    osdWords = first + '\n' + second;
    markTimeline(total);
    osdWidth = `${((100 * Math.min(refresh + 1, total)) / total).toFixed(3)}%`;
    osdShown = shown;
    showOsd();
    showHelp(help);
  },
  presentIndices: (...args) => session.drawing.presentIndices(...args),
  presentPixels: (...args) => session.drawing.presentPixels(...args),
  clipProgress(done, total) {
    clipProgress.value = total > 0 ? done / total : 0;
  },
  clipDone(bytes) {
    const name = clipName(clip);
    download(new Blob([bytes], { type: 'image/gif' }), name);
    endClip(`Saved the chapter ${clip.name} as ${name}`);
  },
  clipFailed(text) {
    endClip(`The GIF could not be made: ${text}`);
  },
  picture(refresh, screen, levels) {
    pictureTaken = { refresh, screen, levels };
  },
  console(text) {
    programOutput += text.replace(/\r\n/g, '\n');
  },
  failure(text) {
    failureMessage = inAddressTerms(text);
  },
  clockStoodStill: false,
  progress(refreshes, clockStoodStill) {
    page.clockStoodStill = clockStoodStill;
    messages.progress(refreshes);
  },
  digest: messages.showDigest,
};
// Runs the module's entry point `name` with the native program's `args`; its exit code.
export async function call(name, args) {
  // Each argument ended by a NUL (no argument holds one: readAddress refuses them).
  const bytes = new TextEncoder().encode(args.map((arg) => arg + '\0').join(''));
  return session.module.ccall(name, 'number', ['array', 'number'], [bytes, bytes.length], { async: true });
}
// What the module's host said of a refused start.
export const failure = () => failureMessage;

// ---- Playing, and the deterministic run ----
// Plays the show: from the address's moment the first time, paused there unless the
// link says &play (or `paused` is false).
export async function play({ paused: openPaused = false } = {}) {
  if (state !== 'ready' && state !== 'ended') return;
  const { address, drawing, facts } = session;
  state = 'playing';
  document.body.classList.add('playing');
  messages.hidePanel();
  setPaused(false);
  escDown = false;
  pendingKeys.length = 0;
  programOutput = '';
  failureMessage = '';
  shownRefresh = -1;
  firstRefresh = -1;
  commands.length = 0;
  osdShown = false;
  played = 0;
  pictures = 0;
  moved = false;
  resetFigures();
  pauseAtFirst = openPaused;
  // The speed of the last visit, as its controls.
  const normal = facts.speeds.indexOf('1x');
  const kept = Number(remembered('speed') ?? normal);
  speed = normal;
  if (Number.isInteger(kept) && kept >= 0 && kept < facts.speeds.length) {
    for (let i = normal; i !== kept; i += Math.sign(kept - normal)) control(kept > normal ? 'faster' : 'slower');
  }
  // The address's start, the first time; played again, the show starts at its start.
  const start = address.start;
  address.start = null;
  const from = start ? ['--from', String(startRefresh(start))] : [];
  let code;
  try {
    code = await call('echocube_play', [...address.args, ...from]);
  } catch (error) {
    document.body.classList.remove('playing');
    broken(error);
    return;
  }
  const { text, output = '', hintText = '', again = false } = messages.ending(code, {
    shown: code === 0 ? `${count(played, 'refresh', 'refreshes')} shown, ${showTime(played)} of the show` : '',
    figures: showFigures ? figuresText() : '', output: programOutput, failure: failureMessage,
  });
  state = again ? 'ended' : 'failed';
  document.body.classList.remove('playing');
  setPaused(false);
  showOsd();
  updateFigures();
  resumeButton.hidden = true;
  drawing.blank();
  // The show is over: the address no longer names a moment of it.
  if (location.hash) history.replaceState(null, '', `${location.pathname}${location.search}`);
  const how = tapWords() ? '' : 'Or press Space or Enter.';
  messages.show(text, again ? { clickable: true, start: 'Play it again', hintText: [hintText && hintText + '.', how].filter(Boolean).join(' ') }
                            : { output, hintText });
}

export async function computeDigest() {
  const { address, module } = session;
  state = 'computing';
  messages.startProgress(module.ccall('echocube_show_refreshes', 'number', [], []));
  messages.show('Computing the whole show on the virtual clock…');
  const start = performance.now();
  let code;
  try {
    code = await call('echocube_hash', address.args);
  } catch (error) {
    messages.endProgress();
    broken(error);
    return;
  }
  const seconds = (performance.now() - start) / 1000;
  messages.endProgress();
  if (code === 0) {
    state = 'ended';
    // A range (from, to) is what was asked for; otherwise the whole show.
    const what = address.args.includes('--from') || address.args.includes('--to') ? 'The refreshes asked for'
                                                                                  : 'The whole show';
    messages.show(page.clockStoodStill
      ? `${what} computed (the page's clock stood still meanwhile, as under a virtual time budget, ` +
        'so how long it took is not known):'
      : `${what} computed in ${seconds.toFixed(2)} s:`);
    document.title = 'done';
  } else {
    const { text, output = '', hintText = '' } = messages.ending(code, { output: programOutput,
                                                                         failure: failureMessage });
    fail(text, { output, hintText });
  }
}
