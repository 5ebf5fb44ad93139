// The part of the punycode package's module the checks use (RFC 3492 decoding).
declare module 'punycode/punycode.es6.js' {
  export function decode(input: string): string;
}
