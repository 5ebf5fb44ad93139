// When a snoozed message comes back, computed in local time from the moment the
// menu is drawn. Dates are built from calendar fields, so a daylight-saving
// change between now and then still lands on 8:00 local time.

export interface SnoozeChoice {
  label: 'In 3 hours' | 'Tomorrow at 8:00' | 'Monday at 8:00';
  /** Whole Unix seconds. */
  until: number;
}

const seconds = (d: Date) => Math.floor(d.getTime() / 1000);

export function tomorrowAtEight(now: Date): number {
  return seconds(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 8, 0, 0));
}

/** The first Monday from tomorrow on: tomorrow when that is a Monday, a week later when today is one. */
export function mondayAtEight(now: Date): number {
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  const ahead = (8 - tomorrow.getDay()) % 7;
  return seconds(new Date(tomorrow.getFullYear(), tomorrow.getMonth(), tomorrow.getDate() + ahead, 8, 0, 0));
}

export function snoozeChoices(now: Date): SnoozeChoice[] {
  return [
    { label: 'In 3 hours', until: seconds(now) + 3 * 3600 },
    { label: 'Tomorrow at 8:00', until: tomorrowAtEight(now) },
    { label: 'Monday at 8:00', until: mondayAtEight(now) },
  ];
}
