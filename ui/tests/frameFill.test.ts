// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { STEP, fillDocument } from '../src/mail/frameFill';

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');

/** A newsletter's shape: one outer table whose cell holds `items` item tables of five elements each. */
function newsletter(items: number): string {
  const item = (i: number) => `<table><tbody><tr><td><a href="https://example.com/${i}">Item ${i}</a></td></tr></tbody></table>`;
  return `<p>Top</p><table><tbody><tr><td>${Array.from({ length: items }, (_, i) => item(i)).join('')}</td></tr></tbody></table><p>End</p>`;
}

/** Fills a fresh target, running each later step only when `next` is called. */
function stepwise(html: string, step = STEP, target = parse('<!doctype html><body><p>Message before</p></body>')) {
  const source = parse(html).body;
  const steps: Array<() => void> = [];
  let grown = 0;
  const filling = fillDocument(target, source, { grown: () => grown++, schedule: (s) => steps.push(s), step });
  return {
    target, source, filling,
    grown: () => grown,
    next: () => steps.shift()?.(),
    pending: () => steps.length,
  };
}

describe('filling the mail frame', () => {
  it('puts a short message in whole at once, in place of the one before', () => {
    const f = stepwise('<p>Hello <b>there</b></p><!-- note --><img src="data:image/png;base64,AA" alt="x">');
    expect(f.target.body.innerHTML).toBe(f.source.innerHTML);
    expect(f.filling.done).toBe(true);
    expect(f.pending()).toBe(0);
  });

  it('puts a newsletter of the first step\'s weight in whole at once', () => {
    const f = stepwise(newsletter(Math.floor(STEP / 5) - 10));
    expect(f.filling.done).toBe(true);
    expect(f.pending()).toBe(0);
    expect(f.target.body.innerHTML).toBe(f.source.innerHTML);
  });

  it('puts a longer newsletter in a first part, then the rest in growing steps, in order and whole', () => {
    const step = 400;
    const f = stepwise(newsletter(2000), step);
    const first = f.target.body.getElementsByTagName('*').length;
    expect(first).toBeGreaterThan(step - 20);
    expect(first).toBeLessThanOrEqual(step + 20);
    // The first part is a prefix of the message: its start, the tables it is in still open.
    expect(f.target.body.firstElementChild!.textContent).toBe('Top');
    expect(f.target.body.textContent).toContain('Item 0');
    expect(f.target.body.textContent).not.toContain('End');
    expect(f.filling.done).toBe(false);

    let steps = 0;
    let before = first;
    while (f.pending() > 0) {
      f.next();
      steps++;
      const now = f.target.body.getElementsByTagName('*').length;
      // A step copies at least the least step, and as much as the frame holds when that is more.
      expect(now - before).toBeLessThanOrEqual(Math.max(step, before) + 20);
      if (f.pending() > 0) expect(now - before).toBeGreaterThanOrEqual(Math.max(step, before) - 20);
      before = now;
    }
    // 10,000 elements: 400, then 400, 800, 1,600, 3,200 and the rest.
    expect(steps).toBe(5);
    expect(f.grown()).toBe(steps);
    expect(f.filling.done).toBe(true);
    expect(f.target.body.innerHTML).toBe(f.source.innerHTML);
  });

  it('stops when cancelled, and leaves the source untouched', () => {
    const html = newsletter(2000);
    const f = stepwise(html, 400);
    expect(f.pending()).toBe(1);
    const shown = f.target.body.innerHTML;
    f.filling.cancel();
    f.next();
    expect(f.target.body.innerHTML).toBe(shown);
    expect(f.grown()).toBe(0);
    expect(f.source.innerHTML).toBe(parse(html).body.innerHTML);
  });

  it('copies into the target document, not the parsed one', () => {
    const f = stepwise('<p><a href="https://example.com/">x</a></p>');
    const a = f.target.body.querySelector('a')!;
    expect(a.ownerDocument).toBe(f.target);
    expect(f.source.querySelector('a')!.isConnected).toBe(true);
  });
});
