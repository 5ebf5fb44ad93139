// The look-alike normal form of a text: letters that imitate others (digits,
// Cyrillic and Greek look-alikes, symbols) read as the letters they imitate.

const TABLE: [string, string][] = [
  ['l', 'I1|\u04CF\u0406\u0399'],
  ['o', '0\u043E\u041E\u03BF\u039F'],
  ['s', '5$\u0455\u0405'],
  ['a', '@\u0430\u0410\u03B1\u0391'],
  ['b', '\u0432\u0412\u03B2\u0392'],
  ['e', '\u0435\u0451\u0415\u03B5\u0395'],
  ['k', '\u043A\u041A\u03BA\u039A'],
  ['m', '\u043C\u041C\u039C'],
  ['h', '\u043D\u041D\u04BB\u0397'],
  ['p', '\u0440\u0420\u03C1\u03A1'],
  ['c', '\u0441\u0421'],
  ['t', '\u0442\u0422\u03C4\u03A4'],
  ['y', '\u0443\u0423\u04AF\u03A5'],
  ['x', '\u0445\u0425\u03C7\u03A7'],
  ['i', '\u0456\u0457\u03B9'],
  ['j', '\u0458\u0408'],
  ['d', '\u0501'],
  ['q', '\u051B'],
  ['w', '\u051D'],
  ['g', '\u0261'],
  ['n', '\u03B7\u039D'],
  ['v', '\u03BD'],
  ['u', '\u03C5'],
  ['z', '\u0396'],
];

const MAP = new Map<string, string>();
for (const [to, from] of TABLE) for (const ch of from) MAP.set(ch, to);

export function fold(text: string): string {
  const bare = text.normalize('NFKD').replace(/\p{M}/gu, '');
  let out = '';
  for (const ch of bare) out += MAP.get(ch) ?? ch;
  return out.toLowerCase().replace(/rn/g, 'm').replace(/vv/g, 'w');
}

/** The words of a name: runs of letters, digits, "$", "|" and "@" of any script. */
export function wordsOf(text: string): string[] {
  return text.split(/[^\p{L}\p{N}$|@]+/u).filter((w) => w.length > 0);
}
