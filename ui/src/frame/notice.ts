export const COUNTDOWN_TICK_MS = 250;
export const SENT_LINGER_MS = 1500;
/** The CSS property holding the height kept clear at the window's bottom for a notice that stays. */
export const NOTICE_ROOM = '--notice-room';

export function secondsLeft(sendsAt: number, nowMs: number): number {
  return Math.max(0, Math.ceil((sendsAt - nowMs) / 1000));
}

export function countdownText(seconds: number): string {
  if (seconds <= 0) return 'Sending…';
  return `Sending in ${seconds} ${seconds === 1 ? 'second' : 'seconds'}`;
}
