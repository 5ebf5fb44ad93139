// The settings dialog over a window showing 100 messages: opening it, moving
// between its pages, and a theme or text-size change redrawing the window.
import { installFakeBridge } from '../e2e/fakeBridge.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const target = (name, value, goal, pass) =>
  console.log(`target ${name}: ${value.toFixed(1)} ms (goal ${goal}) ${pass ? 'PASS' : 'MISS'}`);

/**
 * Runs inside the page: presses the element, then waits until `done()` holds and
 * the next frame has laid it out; resolves with the time since the press.
 */
function pressAndTime({ selector, text, done }) {
  const check = new Function(`return (${done})();`);
  return new Promise((resolve) => {
    const el = [...document.querySelectorAll(selector)].find((e) => text === undefined || e.textContent === text);
    const start = performance.now();
    const finish = () => requestAnimationFrame(() => {
      void document.body.offsetHeight;
      resolve(performance.now() - start);
    });
    const observer = new MutationObserver(() => {
      if (!check()) return;
      observer.disconnect();
      finish();
    });
    observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
    el.click();
    if (check()) {
      observer.disconnect();
      finish();
    }
  });
}

const heading = (label) => `() => document.querySelector('[role=dialog] h3')?.textContent === ${JSON.stringify(label)}`;

export async function settingsBench(browser, url) {
  const page = await browser.context.newPage();
  // Past this version's notes on what is new, which would cover the panes.
  await page.addInitScript(installFakeBridge, { perFolder: 100, settings: { seen_version: '0.1.12' } });
  await page.goto(url);
  // The list draws only the rows on screen and near it of the folder's 100.
  await page.waitForFunction(() => window.__fake.readyAt !== undefined && document.querySelectorAll('[role=option]').length > 0);

  const opening = [];
  for (let i = 0; i < 10; i++) {
    opening.push(await page.evaluate(pressAndTime, {
      selector: 'button[aria-label=Settings]',
      done: "() => !!document.querySelector('[role=dialog] section h3') && document.querySelector('[role=dialog] section h3').nextElementSibling !== null",
    }));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role=dialog]'));
  }

  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const order = ['Sync and storage', 'Appearance', 'Privacy', 'Rules', 'Notifications', 'Accounts'];
  const switching = [];
  for (let i = 0; i < 12; i++) {
    const label = order[i % order.length];
    switching.push(await page.evaluate(pressAndTime, { selector: '[role=dialog] nav button', text: label, done: heading(label) }));
  }

  await page.getByRole('button', { name: 'Appearance', exact: true }).click();
  const theme = [];
  const size = [];
  for (let i = 0; i < 10; i++) {
    const dark = i % 2 === 0;
    theme.push(await page.evaluate(pressAndTime, {
      selector: '[role=dialog] [role=radio]', text: dark ? 'Dark' : 'Light',
      done: `() => getComputedStyle(document.body).backgroundColor === '${dark ? 'rgb(27, 30, 36)' : 'rgb(255, 255, 255)'}'`,
    }));
    const larger = i % 2 === 0;
    size.push(await page.evaluate(pressAndTime, {
      selector: '[role=dialog] [role=radio]', text: larger ? 'Larger' : 'Small',
      done: `() => getComputedStyle(document.documentElement).fontSize === '${larger ? '19px' : '16px'}'`,
    }));
  }
  // What the browser alone costs for the same text-size change, without the page's script.
  const bare = [];
  for (let i = 0; i < 10; i++) {
    bare.push(await page.evaluate((larger) => new Promise((resolve) => {
      const start = performance.now();
      const root = document.documentElement;
      root.style.fontSize = larger ? '19px' : '16px';
      root.style.setProperty('--text-size', larger ? '17px' : '14px');
      requestAnimationFrame(() => {
        void document.body.offsetHeight;
        resolve(performance.now() - start);
      });
    }), i % 2 === 0));
  }
  await page.close();

  console.log(`text size set directly on the root, same window (ms): ${bare.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`settings opening over 100 messages (ms): ${opening.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`settings page switch (ms): ${switching.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`theme change over 100 messages (ms): ${theme.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`text-size change over 100 messages (ms): ${size.map((t) => t.toFixed(1)).join(' ')}`);
  const o = median(opening);
  target('ui_settings_open_ms', o, '<= 100 ms, median of 10', o <= 100);
  const s = median(switching);
  target('ui_settings_page_switch_ms', s, '<= 30 ms, median of 12', s <= 30);
  const t = median(theme);
  target('ui_theme_change_ms', t, '<= 50 ms, median of 10', t <= 50);
  const z = median(size);
  target('ui_text_size_change_ms', z, '<= 50 ms, median of 10', z <= 50);
}
