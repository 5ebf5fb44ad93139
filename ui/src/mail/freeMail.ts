// Common free-mail providers, by the first label of the sender's domain. The
// row menu offers to block a whole domain only when the sender is not at one
// of them: blocking "everyone at gmail.com" would block half the world.
// Reviewed list of 26: the large international web-mail services, the main
// providers of France, Germany and Switzerland, and the generic "web" and "mail".
export const FREE_MAIL_LABELS = [
  // international
  'gmail', 'googlemail', 'yahoo', 'outlook', 'hotmail', 'live', 'msn', 'aol', 'icloud', 'me',
  'protonmail', 'proton', 'yandex',
  // generic (web.de, mail.com, mail.ru, ...)
  'web', 'mail',
  // France
  'orange', 'wanadoo', 'free', 'laposte', 'sfr',
  // Germany
  'gmx', 't-online', 'freenet', 'posteo',
  // Switzerland
  'bluewin', 'sunrise',
] as const;

const FREE_MAIL = new RegExp(`@(?:${FREE_MAIL_LABELS.map((l) => l.replace(/-/g, '\\-')).join('|')})\\.[a-z.]+$`, 'i');

export function isFreeMail(address: string): boolean {
  return FREE_MAIL.test(address);
}
