// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { canonicalPath, isTrackingParam, scrub, shownHost } from '../src/mail/scrub';
import {
  alwaysAllowed, frameDocument, imageSenders, linkFromHash, picturesShownAtOnce, prepareBody, scrubForFrame,
} from '../src/mail/frameDocument';
import { account } from './fakeClient';

const BASE = 'http://127.0.0.1:4173/';

describe('tracking parameters', () => {
  it.each([
    ['utm_source', true], ['UTM_Medium', true], ['utm_', false], ['utm', false],
    ['fbclid', true], ['gclid', true], ['msclkid', true], ['mc_eid', true], ['_hsenc', true],
    ['__hssc', true], ['__hs', false], ['pk_campaign', true], ['piwik_kwd', true],
    ['ml_subscriber', true], ['ml_subscriber_hash', true], ['ml_subscriber_id', false],
    ['trk', true], ['trkCampaign', true], ['_ga', true], ['_gl', true], ['ga', false],
    ['id', false], ['page', false], ['utm-source', false], ['mkt_tok', true], ['igshid', true],
  ])('%s is tracking: %s', (name, tracking) => {
    expect(isTrackingParam(name)).toBe(tracking);
  });

  it('removes them from links, counts each link once and keeps the rest of the address', () => {
    const r = scrub(
      '<a href="https://shop.example.com/p?utm_source=a&amp;id=7&amp;utm_medium=b#top">Shop</a>'
      + '<a href="https://example.com/?fbclid=x">B</a>'
      + '<a href="https://example.com/q?a=1%202&amp;b=%E2%9C%93">C</a>'
      + '<a href="mailto:a@example.com?utm_source=x">D</a>',
    );
    const links = new DOMParser().parseFromString(r.html, 'text/html').querySelectorAll('a');
    expect(links[0].getAttribute('href')).toBe('https://shop.example.com/p?id=7#top');
    expect(links[1].getAttribute('href')).toBe('https://example.com/');
    expect(links[2].getAttribute('href')).toBe('https://example.com/q?a=1%202&b=%E2%9C%93');
    expect(links[3].getAttribute('href')).toBe('mailto:a@example.com?utm_source=x'); // only http and https links
    expect(r.links).toBe(2);
    expect(links[0].getAttribute('title')).toBe('https://shop.example.com/p?id=7#top');
    expect(links[3].hasAttribute('title')).toBe(false);
  });

  it('leaves everything alone with tracker removal off, but still gives titles', () => {
    const r = scrub('<a href="https://example.com/?utm_source=a">x</a><img src="https://t.example/o.gif" width="1">', false);
    expect(r.links).toBe(0);
    expect(r.pixels).toBe(0);
    expect(r.html).toContain('utm_source=a');
    expect(r.html).toContain('title="https://example.com/?utm_source=a"');
    expect(r.html).toContain('o.gif');
  });
});

describe('tracking images', () => {
  it.each([
    ['<img src="https://a.example/x.png" width="1" height="1">', true],
    ['<img src="https://a.example/x.png" width=" 2px ">', true],
    ['<img src="https://a.example/x.png" height="0">', true],
    ['<img src="https://a.example/x.png" width="3" height="3">', false],
    ['<img src="https://a.example/x.png" width="10">', false],
    ['<img src="https://a.example/x.png" style="display: none">', true],
    ['<img src="https://a.example/x.png" style="border:0; visibility :hidden">', true],
    ['<img src="https://a.example/x.png" style="opacity:0.00">', true],
    ['<img src="https://a.example/x.png" style="opacity:0.5">', false],
    ['<img src="https://a.example/x.png" style="max-height:1px!important">', true],
    ['<img src="https://a.example/x.png" style="width: 1px; height: 1px">', true],
    ['<img src="https://a.example/x.png" style="width:10px">', false],
    ['<img src="https://a.example/x.png" style="min-width:0">', false],
    ['<img src="http://a.example/x.png" width="1">', true],
    ['<img src="cid:logo" width="1">', false], // only remote images count
    ['<img src="data:image/png;base64,AAAA" width="1">', false],
    ['<img src="https://a.example/open/123">', true],
    ['<img src="https://a.example/wf/open?upn=1">', true],
    ['<img src="https://a.example/e/o/abc">', true],
    ['<img src="https://a.example/T.GIF">', true],
    ['<img src="https://a.example/trk">', true],
    ['<img src="https://a.example/opening.png">', false],
    ['<img src="https://a.example/tracker/x.png">', false],
    // The path alone is read: a host's first label is no path.
    ['<img src="https://trk.example/r16.png">', false],
    ['<img src="https://pixel.example.com/logo.png">', false],
    ['<img src="https://open.example.org/a.png">', false],
    ['<img src="//beacon.example/a.png">', false],
    ['<img src="https://pixel.example.com/pixel?u=1">', true],
    ['<img src="https://trk.example:8443/open.gif">', true],
    ['<img src="https://www.google-analytics.com/collect?v=1">', true],
    ['<img src="https://us3.list-manage.com/track/open.php?u=1">', true],
    ['<img src="https://r.us-east-1.awstrack.me/I0/01/abc">', true],
    ['<img src="https://trk.klclick3.com/x">', true],
    ['<img src="https://www.facebook.com/tr?id=1">', true],
    ['<img src="https://www.facebook.com/trees.png">', false],
    ['<img src="https://notgoogle-analytics.com/x.png">', false],
    // A host in any spelling the engine fetches it by: fully qualified (a
    // final dot), in capitals, with a port, or through user information.
    ['<img src="https://www.google-analytics.com./collect?v=1" width="600">', true],
    ['<img src="https://WWW.Google-Analytics.COM.:443/collect">', true],
    ['<img src="https://us3.list-manage.com./track/open.php?u=1">', true],
    ['<img src="https://trk.klclick3.com./x">', true],
    ['<img src="https://www.facebook.com./tr?id=1">', true],
    ['<img src="https://x@www.google-analytics.com./collect">', true],
    ['<img src="https://www.google-analytics.com.evil.example/x.png">', false],
    ['<img src="https://a.google-analytics.com:b@shop.example/x.png" width="600">', false],
    // A path in any spelling a server reads as the listed one: escaped
    // unreserved letters, doubled slashes, dot segments. The list ignores
    // letter case.
    ['<img src="https://www.facebook.com/%74r?id=1&amp;ev=PageView">', true],
    ['<img src="https://www.facebook.com/%74%72?id=1">', true],
    ['<img src="https://www.facebook.com//tr?id=1&amp;ev=PageView">', true],
    ['<img src="//www.facebook.com//tr?id=1">', true],
    ['<img src="https://www.facebook.com/./tr?id=1">', true],
    ['<img src="https://www.facebook.com/x/%2e%2E/tr?id=1">', true],
    ['<img src="https://www.facebook.com/TR?id=1">', true],
    ['<img src="https://us3.list-manage.com/%74rack/x.php?u=1" width="600">', true],
    ['<img src="https://a.example/%6Fpen/123" width="600">', true],
    ['<img src="https://a.example/news//o%2Egif" width="600">', true],
    // Escapes are decoded once, and only those of unreserved characters.
    ['<img src="https://www.facebook.com/%2574r?id=1">', false],
    ['<img src="https://www.facebook.com/tra?id=1">', false],
    ['<img src="https://www.facebook.com/%74ra.png">', false],
    ['<img src="https://www.facebook.com/t%2Fr">', false],
  ])('%s', (html, removed) => {
    const r = scrub(`<p>text</p>${html}`);
    expect(r.pixels).toBe(removed ? 1 : 0);
    expect(r.html.includes('<img')).toBe(!removed);
  });
});

describe('canonical path', () => {
  it.each([
    ['/%74r', '/tr'],
    ['//tr', '/tr'],
    ['/a//b///c', '/a/b/c'],
    ['/tr/', '/tr/'],
    ['/tr//', '/tr/'],
    ['/', '/'],
    ['//', '/'],
    ['/%7e%41%2D%5f%2E', '/~A-_.'],
    ['/a%2fb%c3%a9', '/a%2Fb%C3%A9'],
    ['/%2574r', '/%2574r'],
    ['/a/%2E%2E/tr', '/tr'],
    ['/a/%2e/tr/%2e', '/a/tr/'],
    ['/..%2f', '/..%2F'],
    ['/%zz/%4', '/%zz/%4'],
    ['/TR', '/TR'],
  ])('%s is %s', (path, canonical) => {
    expect(canonicalPath(path)).toBe(canonical);
  });

  // What the program passes: the path as the URL parser gives it, dot
  // segments (also escaped ones) resolved, before its own reading.
  const parsed = (path: string) => new URL(`https://h.example${path}`).pathname;

  it.each([
    ['/%74//.%2e', '/t/'],
    ['/a/%2E%2E/tr', '/tr'],
    ['/a/%2e/tr/%2e', '/a/tr/'],
    ['/%2e%2E/%74r', '/tr'],
    ['/a/..%2f', '/a/..%2F'],
  ])('%s as the URL parser gives it is %s', (path, canonical) => {
    expect(canonicalPath(parsed(path))).toBe(canonical);
  });

  // Paths made of a small grammar (letters, slashes, dot segments, escapes
  // of unreserved and reserved characters, in either case of hex digit),
  // from a fixed seed, each as the URL parser gives it: the canonical form is
  // already canonical, holds no empty or dot segment and no escape a server
  // would read as a plain letter, and names the same characters as the path
  // did. The generator is exact in integers (a product of the seed and the
  // multiplier in doubles loses its low bits, and then the draws repeat), and
  // the count of different paths it made is part of what is checked.
  it('reads every path of a small grammar to a canonical form', () => {
    const pieces = ['t', 'r', 'A', '/', '/', '.', '..', '%74', '%2e', '%2E', '%2f', '%2F', '%25', '%7e', '%c3%a9'];
    let seed = 7n;
    const below = (n: number) => {
      seed = (seed * 1103515245n + 12345n) % 2147483648n;
      // The high bits: the low ones of this generator repeat with short periods.
      return Number(seed >> 16n) % n;
    };
    // The characters a path names, whatever its spelling, segment by segment.
    const named = (path: string) => path.split('/').map(decodeURIComponent).filter((s) => s !== '').join('/');
    const drawn = new Set<string>();
    const given = new Set<string>();
    for (let i = 0; i < 20000; i++) {
      let raw = '/';
      for (let n = below(12); n > 0; n--) raw += pieces[below(pieces.length)];
      drawn.add(raw);
      const path = parsed(raw);
      given.add(path);
      const canonical = canonicalPath(path);
      expect(canonicalPath(canonical), path).toBe(canonical);
      expect(canonical.startsWith('/'), path).toBe(true);
      const segments = canonical.split('/').slice(1);
      segments.forEach((segment, at) => {
        expect(segment === '' && at < segments.length - 1, `${path}: ${canonical}`).toBe(false);
        expect(['.', '..'], `${path}: ${canonical}`).not.toContain(segment);
      });
      for (const [escape, hex] of canonical.matchAll(/%(..)/g)) {
        expect(hex, `${path}: ${canonical}`).toBe(hex.toUpperCase());
        expect(String.fromCharCode(Number.parseInt(hex, 16)), `${path}: ${escape} in ${canonical}`)
          .not.toMatch(/^[A-Za-z0-9._~-]$/);
      }
      // The parser resolved the dot segments: only empty segments and
      // spellings differ.
      expect(named(canonical), path).toBe(named(path));
    }
    // Short paths come up more than once; the parser gives some paths the
    // same spelling.
    expect(drawn.size).toBe(14600);
    expect(given.size).toBe(14144);
  });
});

describe('misleading links and alphabets', () => {
  it.each([
    ['www.paypal.com', 'www.paypal.com'],
    ['https://PayPal.com/login?x=1', 'paypal.com'],
    [' example.co.uk ', 'example.co.uk'],
    ['Click here', null],
    ['paypal.com is great', null],
    ['1.2.3.4', null],
    ['example.c', null],
  ])('text %s shows host %s', (text, host) => {
    expect(shownHost(text)).toBe(host);
  });

  it('marks links whose text shows another registrable domain, naming each shown host once', () => {
    const r = scrub(
      '<a href="https://evil.example.net/a">https://www.paypal.com</a>'
      + '<a href="https://other.example.org/b" style="color:red">www.paypal.com/login</a>'
      + '<a href="https://login.paypal.com/x">www.paypal.com</a>'
      + '<a href="https://user.github.io/">other.github.io</a>'
      + '<a href="https://192.168.0.1/">example.com</a>',
    );
    expect(r.mismatches).toEqual([
      { shown: 'www.paypal.com', goes: 'evil.example.net' },
      { shown: 'other.github.io', goes: 'user.github.io' }, // private suffix: two different sites
      { shown: 'example.com', goes: '192.168.0.1' },
    ]);
    const links = new DOMParser().parseFromString(r.html, 'text/html').querySelectorAll('a');
    const marked = Array.from(links).map((a) => (a.getAttribute('style') ?? '').includes('border-bottom:2px solid #e0a23a'));
    expect(marked).toEqual([true, true, false, true, true]);
    expect(links[1].getAttribute('style')).toBe('color:red;text-decoration:none;border-bottom:2px solid #e0a23a');
  });

  it('reports hosts that mix alphabets once, decoded, in any spelling of the host', () => {
    const r = scrub('<a href="https://xn--pypal-4ve.com/a">pay</a><a href="https://xn--pypal-4ve.com/b">again</a>'
      + '<a href="https://XN--PYPAL-4VE.COM./c">fully qualified</a>');
    expect(r.lookAlikes).toEqual(['pаypal.com']);
    expect(r.html.match(/#e0a23a/g)).toHaveLength(3);
  });

  it('leaves links that do not parse or are not web links alone', () => {
    const html = '<a href="http://[bad">x</a><a href="javascript:alert(1)">y</a><a href="/relative">z</a>';
    const r = scrub(html);
    expect(r.html).toBe(html);
  });
});

describe('frame document', () => {
  const look = { font: undefined, textSize: undefined, systemFont: { family: '', light: false }, dark: false };

  it('rewrites web and mail links to the link page and disables every other link', () => {
    const p = prepareBody(
      '<a href="https://example.com/?a=1&amp;b=2" target="_blank">web</a>'
      + '<a href="MAILTO:me@example.com" title="Write">mail</a>'
      + '<a href="javascript:alert(1)">script</a><a href="data:text/html,x">data</a>'
      + '<a href="/relative" target="_top">relative</a><a name="anchor" target="x">anchor</a>',
      BASE,
    );
    const links = p.content.querySelectorAll('a');
    expect(links[0].getAttribute('href')).toBe('http://127.0.0.1:4173/link.html#https%3A%2F%2Fexample.com%2F%3Fa%3D1%26b%3D2');
    expect(links[0].getAttribute('data-href')).toBe('https://example.com/?a=1&b=2');
    expect(links[0].getAttribute('title')).toBe('https://example.com/?a=1&b=2');
    expect(links[1].getAttribute('title')).toBe('Write');
    for (const i of [2, 3, 4, 5]) expect(links[i].hasAttribute('href')).toBe(false);
    for (const a of Array.from(links)) expect(a.hasAttribute('target')).toBe(false);
    expect(p.remoteImages).toBe(false);
    expect(prepareBody('<img src="HTTPS://x.example/a.png">', BASE).remoteImages).toBe(true);
    expect(prepareBody('<img src="http://x.example/a.png">', BASE).remoteImages).toBe(false);
  });

  it.each([
    ['a script address', '<a href="javascript:alert(1)">x</a>', false, null],
    ['a relative address', '<a href="/account">x</a>', false, null],
    ['a file transfer address', '<a href="ftp://files.example/a">x</a>', false, null],
    ['a data address', '<a href="data:text/html,x">x</a>', false, null],
    ['a link coloured by the mail', '<a href="javascript:x()" style="color:#0645ad;text-decoration:underline" title="Go">x</a>', false, 'Go'],
    ['an anchor', '<a name="top">x</a>', false, null],
    ['a web link', '<a href="https://example.com/">x</a>', true, 'https://example.com/'],
    ['a mail link', '<a href="mailto:a@example.com">x</a>', true, 'mailto:a@example.com'],
  ])('draws %s in the text colour unless it can be followed', (_, html, followable, title) => {
    const frame = document.createElement('iframe');
    document.body.append(frame);
    const d = frame.contentDocument!;
    d.open();
    d.write(frameDocument(prepareBody(`<p>${html}</p>`, BASE).content.innerHTML, false, look, BASE));
    d.close();
    const a = d.querySelector('a')!;
    const colour = (e: Element) => frame.contentWindow!.getComputedStyle(e).color;
    expect(colour(a) === colour(d.body)).toBe(!followable);
    if (!followable) expect(frame.contentWindow!.getComputedStyle(a).textDecorationLine || 'none').toBe('none');
    expect(a.getAttribute('title')).toBe(title);
    frame.remove();
  });

  it('gives the reading pane in one pass what the scrub and the rewriting give in two', () => {
    const html = '<p>Hi</p><img src="https://x.example/p.gif" width="1"><img src="https://x.example/a.png">'
      + '<a href="https://evil.example/?utm_source=a&amp;q=1" target="_blank">www.paypal.com</a><a href="javascript:x()">j</a>';
    for (const remove of [true, false]) {
      const twoPasses = scrub(html, remove);
      const onePass = scrubForFrame(html, remove, BASE);
      const rewritten = prepareBody(twoPasses.html, BASE);
      expect(onePass.body.content.innerHTML).toBe(rewritten.content.innerHTML);
      expect(onePass.body.remoteImages).toBe(rewritten.remoteImages);
      expect({ ...onePass, body: undefined }).toEqual({ ...twoPasses, html: undefined, body: undefined });
    }
  });

  it('marks the blocks written vertically inside horizontal text, and only those', () => {
    const body = prepareBody('<div id="a" style="writing-mode: vertical-rl">縦<p id="b" style="writing-mode:vertical-lr">x</p>'
      + '<p id="c" style="writing-mode:horizontal-tb"><span id="d" style="-webkit-writing-mode:vertical-lr">y</span></p></div>'
      + '<div id="e" style="color:red; WRITING-MODE : TB-RL !important">z</div>'
      + '<p id="f" style="writing-mode:horizontal-tb;vertical-align:top">w</p>'
      + '<p id="g" style="writing-mode:sideways-lr">v</p><p id="h" style="writing-mode:vertical-rl;writing-mode:upwards">u</p>'
      + '<p id="i" style="writing-mode:vertical-rl;writing-mode:horizontal-tb">t</p><p id="j" style="x-writing-mode:vertical-rl">s</p>',
    BASE).content;
    expect(Array.from(body.querySelectorAll('[data-vertical]')).map((e) => e.id)).toEqual(['a', 'd', 'e', 'g', 'h']);
  });

  it('is the exact document with its policy, font and colours', () => {
    const doc = frameDocument('<p>Hi</p>', false, look, BASE);
    const font = doc.match(/src:url\("([^"]+)"\)/)![1];
    expect(font).toMatch(/^http:\/\/127\.0\.0\.1:4173\/.*inter-latin-wght-normal.*\.woff2$/);
    expect(doc).toBe('<!doctype html><html><head><meta charset="utf-8">\n'
      + '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data: cid:; style-src \'unsafe-inline\'; font-src http://127.0.0.1:4173">'
      + '<style>/* The app\'s own font, so mail text matches the rest of the window. It is the only thing the frame may load. */\n'
      + `@font-face{font-family:"Quillmere Sans";src:url("${font}") format("woff2");font-weight:200 1000;}\n`
      + 'html,body{margin:0;padding:0;}\n'
      + 'html{overflow:hidden;}\n'
      + 'html[data-scrolls]{overflow-y:auto;}\n'
      + 'body{font:400 15px/1.6 "Quillmere Sans", system-ui, sans-serif;color:#1f2328;background:#fff;padding:2px 0;overflow-wrap:anywhere;overflow-x:auto;}\n'
      + 'body[data-wide]{padding-bottom:24px;}\n'
      + '[data-vertical]{height:max-content;min-height:min-content;max-height:760px;}\n'
      + 'img{max-width:100%;height:auto;}\n'
      + 'a{color:#1a64b0;}\n'
      + 'a:not([href]){color:inherit!important;text-decoration:none!important;}\n'
      + 'blockquote{margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea;color:#5f6772;}\n'
      + '</style></head><body><p>Hi</p></body></html>');
  });

  it.each([
    [{ ...look, dark: true, textSize: '17' }, true, 'img-src data: cid: https:;', '400 17px/1.6 "Quillmere Sans"', 'padding:12px 14px', 'inter-latin'],
    [{ ...look, font: 'nunito' }, false, 'img-src data: cid:;', '400 15px/1.6 "Quillmere Sans"', 'padding:2px 0', 'nunito-latin'],
    [{ ...look, font: 'system', systemFont: { family: 'Cantarell', light: true } }, false, 'img-src data: cid:;',
      '300 15px/1.6 "Cantarell", system-ui, sans-serif', 'padding:2px 0', 'inter-latin'],
  ])('follows the look %#', (l, remote, csp, font, pad, file) => {
    const doc = frameDocument('', remote, l, BASE);
    expect(doc).toContain(csp);
    expect(doc).toContain(`font:${font}`);
    expect(doc).toContain(pad);
    expect(doc).toContain(file);
  });

  it('allows remote images at once only for confirmed senders in the list', () => {
    const list = JSON.stringify(['news@example.com', 7, 'x@example.org']);
    expect(imageSenders(list)).toEqual(['news@example.com', 'x@example.org']);
    expect(imageSenders('{"a":1}')).toEqual([]);
    expect(imageSenders('not json')).toEqual([]);
    expect(imageSenders(undefined)).toEqual([]);
    expect(alwaysAllowed(list, ' News@Example.com ', true)).toBe(true);
    expect(alwaysAllowed(list, 'news@example.com', false)).toBe(false);
    expect(alwaysAllowed(list, '', true)).toBe(false);
  });

  it.each([
    ['a confirmed sender in the list', {}, true],
    ['the address in other case and with blanks', { fromAddress: ' News@Example.COM ' }, true],
    ['a sender not in the list', { fromAddress: 'other@example.com' }, false],
    ['a failed check', { auth: 'id=mx.test;spf=pass;dkim=pass;dmarc=fail' }, false],
    ['a check by a server the account does not trust', { auth: 'id=mx.other;spf=pass;dkim=pass;dmarc=pass' }, false],
    ['an account without a trusted server', { accountId: 2 }, false],
  ])('shows the pictures of %s as the message opens', (_, over, want) => {
    const accounts = [{ ...account(1), authServer: 'mx.test' }, { ...account(2), authServer: null }];
    const m = { fromAddress: 'news@example.com', auth: 'id=mx.test;spf=pass;dkim=pass;dmarc=pass', accountId: 1, ...over };
    expect(picturesShownAtOnce(m, '["news@example.com"]', accounts)).toBe(want);
  });

  it.each([
    ['#https%3A%2F%2Fexample.com%2F%3Fa%3D1', 'https://example.com/?a=1'],
    ['#mailto%3Ame%40example.com', 'mailto:me@example.com'],
    ['#javascript%3Aalert(1)', null],
    ['#%E0%A4%A', null], // malformed: opens nothing
    ['', null],
  ])('the link page hash %s opens %s', (hash, address) => {
    expect(linkFromHash(hash)).toBe(address);
  });
});
