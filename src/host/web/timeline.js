// The timeline under the picture, with the chapters marked on it and as buttons:
// both seek, the timeline while it is dragged.
const timeline = document.getElementById('timeline');
const chapterMarks = document.getElementById('chapter-marks');
const chaptersBar = document.getElementById('chapters');
let dragging = false;

// The show's `facts` (its length and chapters, from the module); `seekTo(refresh)`
// asks the player to go there.
export function buildTimeline(facts, seekTo) {
  timeline.max = String(facts.refreshes - 1);
  for (const chapter of facts.chapters) {
    const mark = document.createElement('option');
    mark.value = String(chapter.first);
    mark.label = chapter.name;
    chapterMarks.append(mark);
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = chapter.name;
    button.title = `${chapter.option}: from refresh ${chapter.first}`;
    button.dataset.first = String(chapter.first);
    button.addEventListener('click', () => seekTo(chapter.first));
    chaptersBar.append(button);
  }
  timeline.addEventListener('input', () => seekTo(Number(timeline.value)));
  timeline.addEventListener('pointerdown', () => { dragging = true; });
  window.addEventListener('pointerup', () => { dragging = false; });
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

// Whether `target` is the timeline (which takes its own arrows while focused).
export const isTimeline = (target) => target === timeline;
