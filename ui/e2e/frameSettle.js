// The body of an async function run in the page, shared by the browser test
// (e2e/frameSettles.test.mjs) and the one in the program's engine
// (tests/platform/mail_frame_live_test.cpp): waits until the open message's
// frame height and its `data-wide` have held for 20 drawings in a row (a
// generous deadline; a frame that never settles answers settled false), then
// watches both for a second more and answers what it saw, with where the
// mail's last element lies and whether the reader can get there: inside the
// frame's height, or in a frame document that scrolls.
const f = document.querySelector('iframe[title="Message"]');
const d = f.contentDocument;
await d.fonts.ready;
const state = () => `${f.getBoundingClientRect().height} ${d.body.hasAttribute('data-wide')}`;
const drawn = () => new Promise((r) => requestAnimationFrame(r));
let last = state();
let held = 0;
for (const deadline = performance.now() + 40000; held < 20 && performance.now() < deadline;) {
  await drawn();
  const now = state();
  held = now === last ? held + 1 : 0;
  last = now;
}
const settled = last;
let changes = 0;
for (const end = performance.now() + 1000; performance.now() < end;) {
  await drawn();
  const now = state();
  if (now !== last) changes++;
  last = now;
}
const end = d.body.lastElementChild.getBoundingClientRect().bottom + d.documentElement.scrollTop;
const view = d.documentElement.clientHeight;
const scrolls = ['auto', 'scroll'].includes(getComputedStyle(d.documentElement).overflowY);
return {
  settled: held >= 20, state: settled, changes, after: last, height: f.getBoundingClientRect().height,
  content: Math.ceil(d.documentElement.getBoundingClientRect().height),
  // Mail wider than the frame has its room under the last line.
  roomy: !(d.body.scrollWidth > d.body.clientWidth) || d.body.hasAttribute('data-wide'),
  // The frame's own view holds the last element, or the frame document scrolls to it.
  reachable: end <= view + 0.5 || (scrolls && d.documentElement.scrollHeight > view),
};
