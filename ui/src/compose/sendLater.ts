// The times of the composer's "Send later" choices, in the computer's time zone.

export const PAST_TIME = 'Choose a time in the future.';

const atEight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), 8, 0, 0);
const seconds = (d: Date) => Math.floor(d.getTime() / 1000);

function nextDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, d.getHours(), d.getMinutes(), d.getSeconds());
}

export function tomorrowAtEight(now: Date): number {
  return seconds(nextDay(atEight(now)));
}

/** The next Monday at 8:00; on a Monday, the one a week later. */
export function mondayAtEight(now: Date): number {
  let d = nextDay(atEight(now));
  while (d.getDay() !== 1) d = nextDay(d);
  return seconds(d);
}

/** The date-and-time input's value as Unix seconds, or the sentence when it is not in the future. */
export function chosenTime(value: string, now: Date): number | string {
  const t = new Date(value).getTime();
  if (!Number.isFinite(t)) return PAST_TIME;
  const s = Math.floor(t / 1000);
  return s * 1000 > now.getTime() ? s : PAST_TIME;
}
