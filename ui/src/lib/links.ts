// The addresses a link may lead to: web pages and mail links.
const FOLLOWABLE = /^(?:https?|mailto):/i;

/** Whether a link to the address may be followed: http, https or mailto. */
export function isFollowable(address: string): boolean {
  return FOLLOWABLE.test(address);
}
