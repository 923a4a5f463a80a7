// The page: loads the module, starts the show on a click or a key, and is the page's
// side of its host (src/host/web): it draws each refresh it is handed, queues the keys
// for the keyboard port, pauses, and says how the show ended. It is a player, as the
// window is: keys, a timeline and the chapters' buttons seek and step (the program's
// player makes every seek, exactly), and an on-screen display says where the show is.
// ?hash runs the deterministic mode instead: the whole show on the virtual clock, as
// fast as it goes, writing the line of `echocube record - --format hash` into #digest;
// the title then becomes "done" ("failed" if there is no line). address.js says what
// the address takes.
//
// The files: address.js (the address), player.js (the show, and what the module
// calls), controls.js (the keys and buttons), timeline.js (the timeline and chapters),
// messages.js (the page's words), drawing.js and webgl.js (the picture), display.js
// (its geometry), frames.js (animation frames), loader.js (the module's files).
import { hashMode, readAddress } from './address.js';
import './controls.js';
import { display, measure } from './display.js';
import { chooseDrawing } from './drawing.js';
import { frames, lateFrames, wake } from './frames.js';
import { loadModule } from './loader.js';
import * as messages from './messages.js';
import * as player from './player.js';
import { buildTimeline } from './timeline.js';

const canvas = document.getElementById('screen');
const { session } = player;

new ResizeObserver((entries) => {
  measure(canvas, entries[entries.length - 1]);
  player.placeOsd();
  display.generation += 1;
  session.drawing?.resize();
  // A paused show draws its picture at the new size.
  if (!session.drawing?.webgl) wake();
}).observe(canvas);

messages.onPanelClick(player.play);

// For tests and the console: what the page is doing, which refresh it shows (and
// showed first), whether it is paused and what its on-screen display says, how it
// draws, and how many animation frames it has run and pictures it has drawn.
window.echocube = Object.freeze({
  state: () => player.state,
  refresh: () => player.shownRefresh,
  first: () => player.firstRefresh,
  paused: () => player.paused,
  osd: player.osdText,
  drawing: () => session.drawing?.name ?? 'none',
  frames: () => frames,
  lateFrames: () => lateFrames,
  drawn: () => session.drawing?.drawn ?? 0,
});

async function start() {
  document.body.classList.toggle('hash', hashMode);
  measure(canvas, null);
  try {
    session.address = readAddress();
  } catch (error) {
    player.fail(`This address asks for something the page cannot do: ${error.message}.`);
    return;
  }
  if (location.protocol === 'file:') {
    player.fail('The page cannot load its program from a file: it must be served over HTTP or HTTPS, for ' +
                'example with scripts/serve-web.');
    return;
  }
  const forced = session.address.own.draw;
  session.drawing = chooseDrawing(canvas, forced, {
    playing: () => player.state === 'playing',
    restored() {
      // The module hands the whole picture over again, paused or not.
      display.generation += 1;
      wake();
    },
  });
  if (!session.drawing) {
    player.fail('This browser gives the page no WebGL, which the address asks for (draw=webgl); without draw the ' +
                'page draws with a 2D canvas instead.');
    return;
  }
  session.drawing.resize();
  try {
    session.module = await loadModule(player.page);
  } catch (error) {
    player.fail(`The page could not load its program: ${error.message}.`, { hintText: messages.WhatToDo });
    return;
  }
  const { module } = session;
  messages.showVersion(module.ccall('echocube_version', 'string', [], []));
  session.facts = JSON.parse(module.ccall('echocube_player_facts', 'string', [], []));
  buildTimeline(session.facts, player.seekTo);
  // The program's own checks of the address, before anything is clicked.
  if (await player.call('echocube_check', [hashMode ? 'hash' : 'play', ...session.address.args]) !== 0) {
    player.fail(`This address asks for something the page cannot do: ${player.failure()}.`);
    return;
  }
  if (hashMode) {
    player.computeDigest();
    return;
  }
  if ('stats' in session.address.own) player.toggleFigures(true);
  // Whole pixels where the address asks for them, else as chosen at the last visit.
  if ('integer' in session.address.own) player.chooseScaling(true, { keep: false });
  else player.chooseScaling(player.remembered('scaling') === 'integer', { keep: false });
  const { start } = session.address;
  const beyond = start ? player.pastTheEnd(start) : '';
  if (beyond) {
    // A link past the end says so, and the show plays from its start.
    session.address.start = null;
    history.replaceState(null, '', `${location.pathname}${location.search}`);
    player.ready(beyond);
  } else if (start) {
    // A link to a moment: its picture at once, paused there (&play: playing).
    player.ready();
    player.play({ paused: !start.play });
  } else {
    player.ready();
  }
}

start().catch(player.broken);

// After one visit the page plays offline (service_worker.js); a browser that will not
// keep it (a private window, a file: page) plays online as before.
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('service_worker.js').catch(() => {});
}
