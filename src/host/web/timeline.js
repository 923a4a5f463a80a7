// The timeline under the picture, with the chapters marked on it and as buttons:
// both seek, the timeline while it is dragged. A drag reaches every refresh: it
// holds on a chapter's first refresh only within a few pixels after its mark, never
// before it.
const timeline = document.getElementById('timeline');
const chapterMarks = document.getElementById('marks');
const chaptersBar = document.getElementById('chapters');
// How near after a chapter's mark a drag holds on it, in CSS pixels.
const SnapPx = 4;
let dragging = false;
let firsts = [];

// The show's `facts` (its length and chapters, from the module); `seekTo(refresh)`
// asks the player to go there.
export function buildTimeline(facts, seekTo) {
  const last = facts.refreshes - 1;
  timeline.max = String(last);
  firsts = facts.chapters.map((chapter) => chapter.first);
  for (const chapter of facts.chapters) {
    const mark = document.createElement('span');
    mark.style.setProperty('--at', String(chapter.first / last));
    chapterMarks.append(mark);
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = chapter.name;
    button.title = `from refresh ${chapter.first}`;
    button.dataset.first = String(chapter.first);
    button.addEventListener('click', () => seekTo(chapter.first));
    chaptersBar.append(button);
  }
  timeline.addEventListener('input', () => {
    let refresh = Number(timeline.value);
    if (dragging) {
      const perPixel = last / Math.max(timeline.clientWidth, 1);
      const mark = firsts.findLast((first) => first <= refresh);
      if (mark !== undefined && (refresh - mark) / perPixel <= SnapPx) refresh = mark;
    }
    seekTo(refresh);
  });
  timeline.addEventListener('pointerdown', () => {
    dragging = true;
    // The thumb goes where the pointer takes it: it is put back at the refresh on
    // show when the drag ends, whatever it showed before.
    drawnAt = -1;
  });
  window.addEventListener('pointerup', () => {
    if (!dragging) return;
    dragging = false;
    updateBar();
    // The drag is over: the keys are the page's again.
    timeline.blur();
  });
}

// The refresh on show: the timeline there (unless it is being dragged), and its
// chapter's button marked. While the bar is hidden (the mouse still, nothing in it
// focused) nothing of it is touched: a control changed on every frame makes the
// browser style and paint it again each time, a good part of what a playing show
// costs. It catches up the moment it shows again.
const bar = document.getElementById('player');
let onShow = -1;
let drawnAt = -1;
let currentButton = null;

const barHidden = () => document.body.classList.contains('idle') && !bar.matches(':focus-within');

function updateBar() {
  if (onShow < 0) return;
  if (!dragging && onShow !== drawnAt) {
    timeline.value = String(onShow);
    drawnAt = onShow;
  }
  let current = null;
  for (const button of chaptersBar.children) {
    if (Number(button.dataset.first) <= onShow) current = button;
  }
  if (current === currentButton) return;
  currentButton?.removeAttribute('aria-current');
  current?.setAttribute('aria-current', 'true');
  currentButton = current;
}

export function showOnTimeline(refresh) {
  onShow = refresh;
  if (!barHidden()) updateBar();
}

new MutationObserver(() => {
  if (!barHidden()) updateBar();
}).observe(document.body, { attributes: true, attributeFilter: ['class'] });
bar.addEventListener('focusin', updateBar);

// Whether `target` is the timeline, and whether it is being dragged.
export const isTimeline = (target) => target === timeline;
export const isBeingDragged = () => dragging;
