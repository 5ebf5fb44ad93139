export const COUNTDOWN_TICK_MS = 250;
export const SENT_LINGER_MS = 1500;

export function secondsLeft(sendsAt: number, nowMs: number): number {
  return Math.max(0, Math.ceil((sendsAt - nowMs) / 1000));
}

export function countdownText(seconds: number): string {
  if (seconds <= 0) return 'Sending…';
  return `Sending in ${seconds} ${seconds === 1 ? 'second' : 'seconds'}`;
}
