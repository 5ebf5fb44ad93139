import { describe, expect, it } from 'vitest';
import { confirmed, senderCheckWarning } from '../src/checks/auth';
import { fold, wordsOf } from '../src/checks/fold';
import { decodeHost, domainName, hasCountrySuffix, isMixedScript, registrableDomain } from '../src/checks/domains';
import { brandData } from '../src/checks/brandData';
import { BRAND_ROWS } from '../src/checks/brandTable';
import { IMITATED } from '../src/checks/imitations';
import { brandOf } from '../src/checks/brands';
import { initials, isLight } from '../src/checks/SenderAvatar';
import { listWarning, messageReasons, nameAddressWarning } from '../src/checks/warnings';

const T = 'mx.example.net';

describe('sender check', () => {
  it.each([
    // auth, trusted server, confirmed, warning's failed methods (null: no warning)
    ['id=mx.example.net;spf=pass;dkim=pass;dmarc=fail', T, false, 'DMARC'],
    ['id=other.example;spf=pass;dkim=pass;dmarc=fail', T, false, null],
    ['id=mx.example.net;spf=fail;dkim=fail', T, false, 'DKIM and SPF'],
    ['id=mx.example.net;spf=fail;dkim=fail;dmarc=pass', T, true, null],
    ['id=mx.example.net;spf=fail;dkim=fail;dmarc=fail', T, false, 'DMARC, DKIM and SPF'],
    ['id=mx.example.net;spf=pass;dkim=pass', T, true, null],
    ['id=mx.example.net;dkim=unaligned', T, false, null],
    ['id=mx.example.net;spf=fail;dkim=pass;dmarc=none', T, false, null],
    ['id=mx.example.net;dkim=pass;dmarc=temperror', T, false, null],
    ['id=mx.example.net;dmarc=fail;dmarc=pass', T, true, null], // a later piece with the same key wins
    ['id=mx.example.net;spf=pass;dkim=pass;dmarc=pass', '', false, null], // no trusted server yet
    ['', T, false, null],
  ])('%s against %s', (auth, trusted, isConfirmed, methods) => {
    expect(confirmed(auth, trusted)).toBe(isConfirmed);
    expect(senderCheckWarning(auth, trusted)).toBe(methods == null ? null
      : `Your mail server could not confirm who sent this (${methods} failed). The sender's address may be forged.`);
  });
});

describe('folding and words', () => {
  it.each([
    ['PayPal', 'paypal'],
    ['pаypal', 'paypal'], // Cyrillic а
    ['paypa1', 'paypal'],
    ['PAYPAL', 'paypal'],
    ['MICROSOFT', 'mlcrosoft'], // a capital I reads as l
    ['rnicrosoft', 'microsoft'],
    ['vvise', 'wise'],
    ['Ñetflix', 'netflix'], // marks removed after NFKD
    ['ｇｏｏｇｌｅ', 'google'], // compatibility forms
    ['Αpple', 'apple'], // Greek capital alpha
    ['$h0p', 'shop'],
  ])('%s folds to %s', (text, folded) => {
    expect(fold(text)).toBe(folded);
  });

  it('splits names at everything but letters, digits, $, | and @', () => {
    expect(wordsOf('PayPal - Support!')).toEqual(['PayPal', 'Support']);
    expect(wordsOf('no-reply@x')).toEqual(['no', 'reply@x']);
    expect(wordsOf('Служба  поддержки')).toEqual(['Служба', 'поддержки']);
  });
});

describe('domains', () => {
  it.each([
    // host, registrable domain, name, country suffix
    ['mail.example.co.uk', 'example.co.uk', 'example', true],
    ['Example.COM.', 'example.com', 'example', false],
    ['someone.github.io', 'someone.github.io', 'someone', false], // private suffix
    ['192.168.1.20', '192.168.1.20', '192.168.1.20', false],
    ['co.uk', 'co.uk', 'co.uk', true], // a bare suffix is its own registrable domain
    ['paypal.de', 'paypal.de', 'paypal', true],
    ['bank.com.au', 'bank.com.au', 'bank', true],
    ['shop.example.travel', 'example.travel', 'example', false],
  ])('%s', (host, reg, name, country) => {
    expect(registrableDomain(host)).toBe(reg);
    expect(domainName(host)).toBe(name);
    expect(hasCountrySuffix(host)).toBe(country);
  });

  it.each([
    ['xn--pypal-4ve.com', true, 'pаypal.com'],
    ['xn--80ak6aa92e.com', true, 'аррӏе.com'], // Cyrillic only, under an ASCII top-level domain
    ['xn--mnchen-3ya.de', false, 'münchen.de'], // Latin letters with marks are no other alphabet
    ['xn--80aswg.xn--p1ai', false, 'сайт.рф'], // Cyrillic top-level domain
    ['xn--zz-invalid!.com', false, 'xn--zz-invalid!.com'], // does not decode: stays
    ['example.com', false, 'example.com'],
    ['xn--pypal-4ve.com.', true, 'pаypal.com.'], // fully qualified
  ])('%s mixes alphabets: %s', (host, mixed, decoded) => {
    expect(isMixedScript(host)).toBe(mixed);
    expect(decodeHost(host)).toBe(decoded);
  });
});

describe('brand table', () => {
  it('holds 199 brands with 259 domains, none in two entries, and 19 further imitated brands', () => {
    expect(BRAND_ROWS).toHaveLength(199);
    const domains = BRAND_ROWS.flatMap(([, , d]) => d);
    expect(domains).toHaveLength(259);
    expect(new Set(domains).size).toBe(259);
    for (const [title, hex, d, path] of BRAND_ROWS) {
      expect(title.length).toBeGreaterThan(0);
      expect(hex).toMatch(/^[0-9A-F]{6}$/i);
      expect(d.length).toBeLessThanOrEqual(7);
      expect(path).toMatch(/^m/i);
    }
    expect(IMITATED).toHaveLength(19);
    // Only titles of three or more characters with a domain take part in the name checks.
    expect(brandData.imitated.some((b) => b.title === 'X')).toBe(false);
    expect(brandData.imitated.some((b) => b.title === 'Gmail')).toBe(false);
    expect(brandData.imitated.some((b) => b.title === 'Amazon')).toBe(true);
  });

  it.each([
    ['notifications@github.com', 'GitHub'],
    ['noreply@mail.github.com', 'GitHub'], // from the longest suffix
    ['x@service.paypal.de', 'PayPal'],
    ['a@com', null], // never a bare top-level label
    ['someone@example.org', null],
    ['', null],
  ])('brand of %s is %s', (address, title) => {
    expect(brandOf(address, brandData)?.title ?? null).toBe(title);
  });

  it('draws marks dark on light brand colours', () => {
    expect(isLight('ffffff')).toBe(true);
    expect(isLight('000000')).toBe(false);
    expect(isLight('aaaaaa')).toBe(false); // 170 exactly is not above 170
    expect(isLight('ababab')).toBe(true);
    expect(initials('anna maria lind')).toBe('AM');
    expect(initials('  ')).toBe('');
  });
});

describe('name and address', () => {
  const lookAlike = (domain: string, brand: string) =>
    `The sender's address ${domain} looks like ${brand} but is a different address. This is a common way to imitate a known address.`;
  const says = (title: string, address: string) =>
    `The sender's name says "${title}", but the address ${address} does not belong to ${title}.`;

  it.each([
    ['Anyone', 'root@localhost', null],
    ['Anyone', 'a@xn--pypal-4ve.com',
      "The sender's address pаypal.com contains letters from another alphabet that look like ordinary ones. This is a common way to imitate a known address."],
    ['Service', 'a@paypa1.com', lookAlike('paypa1.com', 'paypal.com')],
    ['Service', 'a@mail.rnicrosoft.com', lookAlike('rnicrosoft.com', 'microsoft.com')],
    ['Service', 'a@paypal.co.uk', null], // the brand's own name under a country suffix
    ['Service', 'a@dhl.com', null], // names under four characters are not compared
    ['ceo@bank.com', 'ceo@bank-mail.net', "The sender's name shows the address ceo@bank.com, but this message came from ceo@bank-mail.net."],
    ['ceo@mail.bank.com', 'ceo@bank.com', null],
    ['PayPal Support', 'help@pp-secure.net', says('PayPal', 'help@pp-secure.net')],
    ['PAYPAL', 'help@pp-secure.net', says('PayPal', 'help@pp-secure.net')],
    ['Anna from PayPal', 'help@pp-secure.net', null], // "anna" is no filler word
    ['The Amazon Team', 'x@amaz-orders.biz', says('Amazon', 'x@amaz-orders.biz')],
    ['PayPal', 'service@paypal.de', null], // country domain of the brand's name
    ['PayPal', 'service@mail.paypal.com', null], // subdomain of the brand's domain
    ['Royal Mail delivery', 'x@parcel-track.info', says('Royal Mail', 'x@parcel-track.info')],
    ['Royal', 'x@parcel-track.info', null], // a title with more words than the name
  ])('%s <%s>', (name, address, warning) => {
    expect(nameAddressWarning(name, address, brandData)).toBe(warning);
  });

  it('gives the banner its reasons in order, at most three links of each kind', () => {
    const m = { fromName: 'PayPal', fromAddress: 'x@pp-secure.net', auth: 'id=mx;dmarc=fail' };
    const links = {
      mismatches: ['a.com', 'b.com', 'c.com', 'd.com'].map((shown) => ({ shown, goes: 'evil.net' })),
      lookAlikes: ['pаypal.com', 'аррӏе.com', 'gооgle.com', 'ѕhop.com'],
    };
    const reasons = messageReasons(m, 'mx', links, brandData);
    expect(reasons.map((r) => r.label)).toEqual([
      'Sender not confirmed', 'Sender name does not match the address',
      'Misleading link', 'Misleading link', 'Misleading link',
      'Look-alike link', 'Look-alike link', 'Look-alike link',
    ]);
    expect(reasons[2].text).toBe('A link shows "a.com" but leads to evil.net.');
    expect(reasons[5].text).toBe('A link leads to pаypal.com, a name that uses look-alike letters from another alphabet.');
  });

  it('gives the list its first warning unless warnings are off', () => {
    const accounts = [{ id: 1, address: 'me@x.org', displayName: 'Me', kind: 'imap' as const, authServer: 'mx' }];
    const m = { fromName: 'PayPal', fromAddress: 'x@pp-secure.net', auth: 'id=mx;spf=pass;dkim=pass;dmarc=pass', accountId: 1 };
    expect(listWarning(m, { accounts, settings: {}, brands: brandData })).toBe(says('PayPal', 'x@pp-secure.net'));
    expect(listWarning(m, { accounts, settings: { phishing_warnings: 'off' }, brands: brandData })).toBeNull();
    expect(listWarning({ ...m, auth: 'id=mx;dmarc=fail' }, { accounts, settings: {}, brands: brandData }))
      .toMatch(/^Your mail server could not confirm who sent this \(DMARC failed\)/);
  });
});
