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
  timeline.addEventListener('pointerdown', () => { dragging = true; });
  window.addEventListener('pointerup', () => {
    if (!dragging) return;
    dragging = false;
    // The drag is over: the keys are the page's again.
    timeline.blur();
  });
}

// The refresh on show: the timeline there (unless it is being dragged), and its
// chapter's button marked.
export function showOnTimeline(refresh) {
  if (!dragging) timeline.value = String(refresh);
  let current = null;
  for (const button of chaptersBar.children) {
    if (Number(button.dataset.first) <= refresh) current = button;
  }
  for (const button of chaptersBar.children) {
    if (button === current) button.setAttribute('aria-current', 'true');
    else button.removeAttribute('aria-current');
  }
}

// Whether `target` is the timeline, and whether it is being dragged.
export const isTimeline = (target) => target === timeline;
export const isBeingDragged = () => dragging;
