import { describe, expect, it } from 'vitest';
import { readCheck, senderCheckWarning } from '../src/checks/auth';
import { buildBrandData } from '../src/checks/brandData';
import { loadBrands } from '../src/checks/brands';
import { decodeHost, isMixedScript } from '../src/checks/domains';
import { fold } from '../src/checks/fold';
import { listWarning, nameAddressWarning } from '../src/checks/warnings';

const TRUSTED = 'mx.example.net';
const forged = (methods: string) =>
  `Your mail server could not confirm who sent this (${methods} failed). The sender's address may be forged.`;

describe('sender check warning', () => {
  it.each([
    ['dmarc fails while spf and dkim pass', `id=${TRUSTED};spf=pass;dkim=pass;dmarc=fail`, forged('DMARC')],
    ['the same from another server', 'id=mx.other.net;spf=pass;dkim=pass;dmarc=fail', null],
    ['spf and dkim fail without dmarc', `id=${TRUSTED};spf=fail;dkim=fail`, forged('DKIM and SPF')],
    ['all three fail', `id=${TRUSTED};spf=fail;dkim=fail;dmarc=fail`, forged('DMARC, DKIM and SPF')],
    ['dmarc passes over failed spf and dkim', `id=${TRUSTED};spf=fail;dkim=fail;dmarc=pass`, null],
    ['dmarc neither passes nor fails', `id=${TRUSTED};spf=fail;dmarc=none`, null],
    ['a later entry wins', `id=${TRUSTED};dmarc=fail;dmarc=pass`, null],
    ['only spf fails', `id=${TRUSTED};spf=fail;dkim=pass`, forged('SPF')],
    ['no auth text', '', null],
    ['no id', 'spf=fail;dkim=fail', null],
  ])('%s', (_name, auth, want) => {
    expect(senderCheckWarning(auth, TRUSTED)).toBe(want);
  });

  it('has no check without a trusted server', () => {
    expect(readCheck(`id=${TRUSTED};dmarc=fail`, '')).toBeNull();
    expect(senderCheckWarning('id=;dmarc=fail', '')).toBeNull();
  });
});

describe('folding', () => {
  it.each([
    ['p\u0430ypal', 'paypal'], // Cyrillic а
    ['paypa1', 'paypal'],
    ['PAYPAL', 'paypal'],
    ['Intel', 'lntel'], // capital I folds to l before lower case
    ['intel', 'intel'],
    ['rnicrosoft', 'microsoft'],
    ['vvells', 'wells'],
    ['Café', 'cafe'],
    ['\u0455\u0435\u0441\u03C5r\u0435', 'secure'],
    ['ｐａｙｐａｌ', 'paypal'], // full-width letters decompose
  ])('%s → %s', (text, want) => {
    expect(fold(text)).toBe(want);
  });
});

// A small brand table of its own: one brand with a mark, the rest imitated ones.
const BRANDS = buildBrandData([['PayPal', '002991', ['paypal.com', 'paypal.me'], 'M0 0h24v24H0z']], [
  ['Deutsche Bahn', ['bahn.de']],
  ['HP', ['hp.com']],
  ['Nothing', []],
]);
const mixed = (host: string) =>
  `The sender's address ${host} contains letters from another alphabet that look like ordinary ones. This is a common way to imitate a known address.`;
const lookalike = (domain: string, brand: string) =>
  `The sender's address ${domain} looks like ${brand} but is a different address. This is a common way to imitate a known address.`;
const says = (brand: string, address: string) =>
  `The sender's name says "${brand}", but the address ${address} does not belong to ${brand}.`;

describe('name and address warning', () => {
  it.each([
    ['an address without a registrable domain', 'PayPal', 'service@localhost', null],
    ['a Cyrillic-only domain under an ASCII top level', 'Bank', 'info@xn--80aafi6cg.com', mixed('правда.com')],
    ['a mixed Latin and Cyrillic label', 'x', 'a@p\u0430ypal.com', mixed('p\u0430ypal.com')],
    ['a look-alike with digit 1', 'Billing', 'billing@paypa1.com', lookalike('paypa1.com', 'paypal.com')],
    ['a look-alike with rn for m', 'x', 'a@rnail.paypa1-x.com', null],
    ['a look-alike under a subdomain', 'x', 'a@mail.paypa1.co.uk', lookalike('paypa1.co.uk', 'paypal.com')],
    ['the brand\'s own domain under a country suffix', 'PayPal', 'service@paypal.de', null],
    // com.de is a private suffix anyone registers under, not a country's
    ['the brand\'s name under a private suffix', 'PayPal', 'service@paypal.com.de', says('PayPal', 'service@paypal.com.de')],
    ['a Punycode look-alike under a non-ASCII top level', 'x', 'a@xn--pypal-4ve.xn--p1ai', lookalike('xn--pypal-4ve.xn--p1ai', 'paypal.com')],
    ['the brand\'s own domain', 'PayPal Support', 'service@paypal.com', null],
    ['a subdomain of the brand', 'PayPal', 'service@mail.paypal.com', null],
    ['an address shown in the name', 'service@paypal.com', 'x@evil.example', 'The sender\'s name shows the address service@paypal.com, but this message came from x@evil.example.'],
    ['an address in the name at the same domain', 'Anna (anna@acme.example)', 'anna@mail.acme.example', null],
    ['brand and a filler word', 'PayPal Support', 'x@evil.example', says('PayPal', 'x@evil.example')],
    ['brand in capitals', 'PAYPAL', 'x@evil.example', says('PayPal', 'x@evil.example')],
    ['brand after a word that is no filler', 'Anna from PayPal', 'x@evil.example', null],
    ['a two-word brand among fillers', 'The Deutsche Bahn team', 'x@evil.example', says('Deutsche Bahn', 'x@evil.example')],
    ['a two-word brand split by a hyphen', 'Deutsche-Bahn', 'x@evil.example', says('Deutsche Bahn', 'x@evil.example')],
    ['a two-letter brand takes no part', 'HP Support', 'x@evil.example', null],
    ['a brand longer than the name', 'Deutsche', 'x@evil.example', null],
    ['an ordinary sender', 'Anna Svensson', 'anna@svensson.example', null],
  ])('%s', (_name, name, address, want) => {
    expect(nameAddressWarning(name, address, BRANDS)).toBe(want);
  });

  it('reads a decoded mixed-script host', () => {
    expect(isMixedScript('xn--80ak6aa92e.com')).toBe(true);
    expect(decodeHost('xn--80ak6aa92e.com')).toBe('\u0430\u0440\u0440\u04cf\u0435.com');
    expect(isMixedScript('example.xn--p1ai')).toBe(false); // the top level is not ASCII
    expect(isMixedScript('xn--zz.com')).toBe(false); // a label that does not decode stays as it is
  });
});

describe('the row\'s warning', () => {
  const accounts = [{ id: 1, address: 'me@x.org', displayName: 'Me', kind: 'imap' as const, authServer: TRUSTED }];
  it.each([
    ['the sender check comes first', `id=${TRUSTED};dmarc=fail`, 'PayPal', 'x@evil.example', forged('DMARC')],
    ['then the name and address', `id=${TRUSTED};dmarc=pass`, 'PayPal', 'x@evil.example', says('PayPal', 'x@evil.example')],
    ['or nothing', `id=${TRUSTED};dmarc=pass`, 'Anna', 'anna@acme.example', null],
  ])('%s', (_name, auth, fromName, fromAddress, want) => {
    expect(listWarning({ auth, fromName, fromAddress, accountId: 1 }, { accounts, settings: {}, brands: BRANDS })).toBe(want);
  });

  it('knows the often imitated brands without logos by default', async () => {
    await loadBrands();
    const context = { accounts, settings: {} };
    expect(listWarning({ auth: '', fromName: 'Microsoft Account Team', fromAddress: 'no-reply@evil.example', accountId: 1 }, context))
      .toBe(says('Microsoft', 'no-reply@evil.example'));
    expect(listWarning({ auth: '', fromName: 'x', fromAddress: 'a@rnicrosoft.com', accountId: 1 }, context))
      .toBe(lookalike('rnicrosoft.com', 'microsoft.com'));
  });
});
