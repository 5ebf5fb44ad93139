// Sender avatars in a real browser: a confirmed sender at a brand's domain
// shows the brand's mark in the list row and in the reading pane, loaded
// with the brand data after the first drawing; anyone else keeps initials.
import assert from 'node:assert/strict';
import { describe, it, openPage, useBrowser } from './harness.mjs';
import { installReadingBridge } from './readingBridge.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

const row = (page, subject) => page.getByRole('option').filter({ has: page.getByText(subject, { exact: true }) });

describe('sender avatar', () => {
  it('shows a confirmed brand sender\'s mark in the row and the pane, and initials for an unconfirmed one', async () => {
    const messages = [
      // From a subdomain: the lookup goes from the longest suffix.
      { subject: 'Confirmed', fromName: 'GitHub', fromAddress: 'noreply@mail.github.com' },
      { subject: 'Not confirmed', fromName: 'Git Hub', fromAddress: 'noreply@github.com', auth: 'id=mx.test;dkim=fail' },
      { subject: 'Other server', fromName: 'GitHub', fromAddress: 'noreply@github.com', auth: 'id=mx.elsewhere;dmarc=pass' },
    ];
    const { page, errors } = await openPage(browser, `${server.url}/`, { bridge: { messages }, install: installReadingBridge });
    await row(page, 'Confirmed').getByRole('img', { name: 'GitHub logo' }).waitFor();
    assert.equal(await row(page, 'Not confirmed').getByRole('img', { name: 'GitHub logo' }).count(), 0);
    assert.equal(await row(page, 'Not confirmed').getByText('GH', { exact: true }).count(), 1);
    assert.equal(await row(page, 'Other server').getByRole('img', { name: 'GitHub logo' }).count(), 0);

    await row(page, 'Confirmed').click();
    await page.getByRole('heading', { name: 'Confirmed' }).waitFor();
    await page.getByRole('main').getByRole('img', { name: 'GitHub logo' }).waitFor();
    await row(page, 'Not confirmed').click();
    await page.getByRole('heading', { name: 'Not confirmed' }).waitFor();
    assert.equal(await page.getByRole('main').getByRole('img', { name: 'GitHub logo' }).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps initials everywhere while brand logos are off', async () => {
    const messages = [{ subject: 'Confirmed', fromName: 'GitHub', fromAddress: 'noreply@github.com' }];
    const { page, errors } = await openPage(browser, `${server.url}/`, {
      bridge: { messages, settings: { brand_logos: 'off' } }, install: installReadingBridge,
    });
    await row(page, 'Confirmed').click();
    await page.getByRole('heading', { name: 'Confirmed' }).waitFor();
    // The brand data has loaded by the time the pane has drawn its sender line.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('brandData')));
    assert.equal(await page.getByRole('img', { name: 'GitHub logo' }).count(), 0);
    assert.equal(await row(page, 'Confirmed').getByText('G', { exact: true }).count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
