// What the mail frame draws of a message in a real engine: content wider
// than the frame can be scrolled to, pictures it may not load are stand-ins
// with their alt text and no broken-picture box, and links it cannot follow
// read as text.
import assert from 'node:assert/strict';
import { describe, it, useBrowser } from './harness.mjs';
import { openReadingPage } from './readingPage.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

async function openMessage(page, subject) {
  await page.getByRole('option').filter({ has: page.getByText(subject, { exact: true }) }).click();
  await page.getByRole('heading', { name: subject }).waitFor();
  await page.waitForFunction((t) => {
    const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
    return !!d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes(t);
  }, 'The end');
  // The frame's height follows its content.
  await page.waitForFunction(() => {
    const f = document.querySelector('iframe[title="Message"]');
    return Math.abs(f.getBoundingClientRect().height - f.contentDocument.documentElement.getBoundingClientRect().height) <= 1;
  });
}

const WIDE = '<table width="600" cellpadding="0" cellspacing="0" style="width:600px"><tr>'
  + '<td>Left column</td><td align="right"><span id="edge">Right edge</span></td></tr></table><p>The end</p>';
const NARROW = '<table width="300"><tr><td>Short</td></tr></table><p>The end</p>';

describe('mail frame content', () => {
  for (const theme of ['light', 'dark']) {
    it(`lets a newsletter wider than the frame scroll sideways, and leaves narrower mail alone (${theme} theme)`, async () => {
      const messages = [{ subject: 'Wide', html: WIDE }, { subject: 'Narrow', html: NARROW }];
      const { page, errors } = await openReadingPage(browser, server.url, { messages, settings: { theme } });
      await openMessage(page, 'Wide');
      const wide = await page.locator('iframe[title="Message"]').evaluate((f) => {
        const d = f.contentDocument;
        const frameWidth = f.getBoundingClientRect().width;
        const before = d.getElementById('edge').getBoundingClientRect().right;
        d.body.scrollLeft = d.body.scrollWidth;
        const after = d.getElementById('edge').getBoundingClientRect().right;
        return {
          frameWidth, before, after, scrolled: d.body.scrollLeft,
          tallerThanFrame: d.body.scrollHeight > d.body.clientHeight + 1,
          page: f.contentWindow.innerWidth,
        };
      });
      assert.ok(wide.frameWidth < 600, `the frame (${wide.frameWidth} px) is narrower than the mail at this window size`);
      assert.ok(wide.before > wide.frameWidth, 'the right edge starts out of sight');
      assert.ok(wide.scrolled > 0, 'the body scrolls sideways');
      assert.ok(wide.after <= wide.page, `the right edge comes into sight (${wide.after} of ${wide.page} px)`);
      assert.equal(wide.tallerThanFrame, false, 'nothing scrolls up or down inside the frame');

      await openMessage(page, 'Narrow');
      const narrow = await page.locator('iframe[title="Message"]').evaluate((f) => {
        const b = f.contentDocument.body;
        return { scrolls: b.scrollWidth > b.clientWidth, gutter: b.offsetHeight - b.clientHeight };
      });
      assert.deepEqual(narrow, { scrolls: false, gutter: 0 });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it('draws pictures it may not load as their alt text, sized only when the mail gives a size, and links it cannot follow as text', async () => {
    const html = '<p><img src="https://images.test/header.png" width="480" height="160" alt="Spring sale header"></p>'
      + '<p>Logo: <img src="https://images.test/logo.png" alt="Shop logo"></p>'
      + '<p><img src="cid:missing@example.com" alt="Missing part"></p>'
      + '<p><a href="javascript:void(0)" style="color:#0645ad">Script link</a> <a href="/relative">Relative link</a> '
      + '<a href="ftp://files.example/a">File link</a> <a href="https://example.com/">Web link</a></p><p>The end</p>';
    const messages = [{ subject: 'Pictures', html }];
    const { page, errors, remote } = await openReadingPage(browser, server.url, { messages });
    await openMessage(page, 'Pictures');
    const drawn = await page.locator('iframe[title="Message"]').evaluate((f) => {
      const d = f.contentDocument;
      const style = (e) => f.contentWindow.getComputedStyle(e);
      const box = (text) => {
        const e = [...d.body.querySelectorAll('span')].find((s) => s.textContent === text);
        const r = e.getBoundingClientRect();
        return { width: Math.round(r.width), height: Math.round(r.height), border: style(e).borderTopWidth, shown: r.height > 0 && style(e).visibility === 'visible' };
      };
      const bodyColour = style(d.body).color;
      return {
        pictures: d.images.length,
        header: box('Spring sale header'),
        logo: box('Shop logo'),
        missing: box('Missing part'),
        links: [...d.querySelectorAll('a')].map((a) => [a.textContent, style(a).color === bodyColour, style(a).textDecorationLine]),
      };
    });
    assert.equal(drawn.pictures, 0);
    assert.deepEqual(drawn.header, { width: 480, height: 160, border: '0px', shown: true });
    assert.equal(drawn.logo.border, '0px');
    assert.ok(drawn.logo.height < 40 && drawn.logo.shown, 'an unsized picture takes the room of its alt text');
    assert.equal(drawn.missing.border, '0px');
    assert.ok(drawn.missing.shown);
    assert.deepEqual(drawn.links, [
      ['Script link', true, 'none'], ['Relative link', true, 'none'], ['File link', true, 'none'], ['Web link', false, 'underline'],
    ]);

    // Allowed, the remote pictures load in place of their stand-ins; the missing part stays text.
    await page.getByRole('button', { name: 'Show images' }).click();
    await page.waitForFunction(() => {
      const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
      return d?.images.length === 2 && [...d.images].every((i) => i.complete && i.naturalWidth > 0);
    });
    assert.deepEqual(remote.sort(), ['https://images.test/header.png', 'https://images.test/logo.png']);
    assert.equal(await page.locator('iframe[title="Message"]').evaluate((f) => f.contentDocument.body.textContent.includes('Missing part')), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
