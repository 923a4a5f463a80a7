// The page's words: the panel over the display (what the page is doing, the
// program's own output, a hint, the button that starts the show), the progress of the
// deterministic run and its digest, and what the page says when the show ends.
const element = (id) => document.getElementById(id);
const overlay = element('overlay');
const message = element('message');
const consoleOutput = element('console');
const progressBar = element('progress');
const digestOutput = element('digest');
const startButton = element('start');
const hint = element('hint');

// The panel, saying `text`; `output` is the program's own, `clickable` lets a click
// anywhere start the show, `start` labels the start button (and focuses it).
export function show(text, { output = '', clickable = false, hintText = '', start = '' } = {}) {
  message.textContent = text;
  consoleOutput.textContent = output;
  consoleOutput.hidden = output === '';
  hint.textContent = hintText;
  hint.hidden = hintText === '';
  startButton.textContent = start;
  startButton.hidden = start === '';
  overlay.classList.toggle('clickable', clickable);
  overlay.hidden = false;
  if (start && !overlay.contains(document.activeElement)) startButton.focus({ preventScroll: true });
}

// The panel out of the way of the show (and of the keys).
export function hidePanel() {
  overlay.hidden = true;
  if (overlay.contains(document.activeElement)) document.activeElement.blur();
}

// A click on the panel, anywhere but its button, and on the button.
export function onPanelClick(handler) {
  overlay.addEventListener('click', (event) => {
    if (event.target !== startButton) handler();
  });
  startButton.addEventListener('click', handler);
}

// The deterministic run: its progress bar, counting to `total` refreshes.
export function startProgress(total) {
  progressBar.max = total;
  progressBar.value = 0;
  progressBar.hidden = false;
}
export function progress(refreshes) {
  message.textContent = `Computing the whole show on the virtual clock: refresh ${refreshes.toLocaleString('en')}` +
                        ` of at most ${progressBar.max.toLocaleString('en')}`;
  progressBar.value = refreshes;
}
export function endProgress() {
  progressBar.hidden = true;
}
export function showDigest(line) {
  digestOutput.textContent = line;
  digestOutput.hidden = false;
}

export function showVersion(version) {
  element('version').textContent = ' ' + version;
}

// What the page says when the program has ended with `code`, and whether it can be
// played again: a machine that failed to start fails again. `shown` says how far the
// show went, `figures` the page's figures if they are on; `output` is the
// program's, `failure` the message of the module's host.
export function ending(code, { shown = '', figures = '', output = '', failure = '' }) {
  if (code === 0) {
    return { text: `The show has ended: ${shown}.`, hintText: figures, again: true };
  }
  if (code === 1) {
    return {
      text: 'The program could not start on this PC:',
      output: output.trimEnd(),
      hintText: 'The machine options in the address made this PC; without them the show runs on the default one.',
    };
  }
  if (code === 2) return { text: `This address asks for something the page cannot do: ${failure}.` };
  return { text: `The show stopped: ${failure}.`, again: true };
}

export const WhatToDo = 'Copy the whole build-web/ folder to the server again, or rebuild it with make web, ' +
                        'and reload the page.';

// Whether the page speaks of taps rather than keys: a touch screen and no mouse,
// where there is most likely no keyboard either.
export const tapWords = () => matchMedia('(any-pointer: coarse)').matches && !matchMedia('(any-pointer: fine)').matches;

export function startHint() {
  if (tapWords()) {
    return 'Tap the picture for the controls: Esc ends the last phase, Pause holds the show, the timeline and ' +
           'the chapters go anywhere in it.';
  }
  return 'Esc ends the last phase, Space or P pauses, the arrows, J and L seek, comma and period step, PageUp and ' +
         'PageDown go by chapter, minus and plus change the speed, C copies a link to the moment on show; ' +
         'Alt+Enter or the Fullscreen button fills the screen.';
}
