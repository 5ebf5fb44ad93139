// The About page's facts that are not drawing: the system's update command for
// a kind of installed copy, and the cipher version the page names.
import { version as pageVersion } from '../../package.json';

/** The page's own version, for when the core could not say (the browser preview). */
export const PAGE_VERSION: string = pageVersion;

const SYSTEM_COMMANDS: Record<string, string> = {
  deb: 'sudo apt update && sudo apt install --only-upgrade quillmere',
  rpm: 'sudo dnf upgrade quillmere',
};

export function systemCommand(pkg: string): string | null {
  return Object.hasOwn(SYSTEM_COMMANDS, pkg) ? SYSTEM_COMMANDS[pkg] : null;
}

/** "Encrypted with SQLCipher 4.6.1. …" from a cipher text such as "4.6.1 community", or null when not encrypted. */
export function encryptionText(cipher: string): string {
  const word = cipher.trim().split(/\s+/)[0];
  if (!word) return 'Not encrypted';
  return `Encrypted with SQLCipher ${word}. The key is in your system's password store.`;
}

export const COPIED_MS = 1500;

export const CREDITS: [name: string, url: string][] = [
  ['GTK', 'https://www.gtk.org/'],
  ['WebKitGTK', 'https://webkitgtk.org/'],
  ['SQLCipher', 'https://www.zetetic.net/sqlcipher/'],
  ['GMime', 'https://github.com/jstedfast/gmime'],
  ['OpenSSL', 'https://www.openssl.org/'],
  ['React', 'https://react.dev/'],
  ['Tiptap', 'https://tiptap.dev/'],
  ['Tailwind CSS', 'https://tailwindcss.com/'],
  ['Vite', 'https://vite.dev/'],
  ['Lucide', 'https://lucide.dev/'],
  ['Inter', 'https://rsms.me/inter/'],
];
