// The search filters in a real browser on the sample mail: one row at the list's default
// width, so the list keeps its rows; the chips out of sight scroll into it.
import assert from 'node:assert/strict';
import { describe, it, openPage, useBrowser } from './harness.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

const rows = (filters) => filters.evaluate((bar) => {
  // Controls on one row share their middle (within a few pixels: a date field is lower than a chip).
  const middles = [...bar.querySelectorAll('button, input')].map((e) => {
    const r = e.getBoundingClientRect();
    return (r.top + r.bottom) / 2;
  });
  return { rows: Math.max(...middles) - Math.min(...middles) <= 4 ? 1 : 2, height: Math.round(bar.getBoundingClientRect().height), scrolls: bar.scrollWidth > bar.clientWidth };
});

describe('search filters', () => {
  it('stay on one row at the default list width, with every chip reachable', async () => {
    const { page, errors } = await openPage(browser, `${server.url}/`);
    await page.getByRole('textbox', { name: 'Search mail' }).fill('clara');
    await page.getByText('3 results').waitFor();
    const filters = page.getByRole('toolbar', { name: 'Search filters' });
    const chip = await filters.getByRole('button', { name: 'All accounts' }).evaluate((e) => e.getBoundingClientRect().height);
    const shown = await rows(filters);
    assert.equal(shown.rows, 1);
    assert.equal(shown.scrolls, true, 'the chips of three accounts do not fit the list pane');
    assert.ok(shown.height < chip * 2, `the toolbar is ${shown.height} px high, a chip ${chip} px`);

    // A mouse wheel's turn over the row moves it sideways.
    const box = await filters.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => document.querySelector('[role=toolbar][aria-label="Search filters"]').scrollLeft > 0);

    // The last chip scrolls into sight and works; the custom range keeps to the row.
    await filters.getByRole('button', { name: 'Custom range' }).click();
    assert.equal(await filters.getByRole('button', { name: 'Custom range' }).getAttribute('aria-pressed'), 'true');
    await filters.getByLabel('To date').scrollIntoViewIfNeeded();
    const inside = await filters.getByLabel('To date').evaluate((e) => {
      const bar = e.closest('[role=toolbar]').getBoundingClientRect();
      const r = e.getBoundingClientRect();
      return r.left >= bar.left - 1 && r.right <= bar.right + 1;
    });
    assert.equal(inside, true);
    assert.equal((await rows(filters)).rows, 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
