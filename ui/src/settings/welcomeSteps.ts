// What the welcome screens show, apart from how they are drawn.
import type { Account } from '../api/types';

export const STEPS = ['Welcome', 'Account', 'Look', 'Ready'] as const;

export const stepLabel = (step: number) => `Step ${step + 1} of ${STEPS.length}: ${STEPS[step]}`;

export type Consent = 'yes' | 'no' | null;

/** The usage-count answer: only the two stored words count as an answer. */
export function consent(settings: Record<string, string>): Consent {
  if (settings.usage_stats === 'on') return 'yes';
  if (settings.usage_stats === 'off') return 'no';
  return null;
}

/** The badge over the account buttons, or null without accounts. */
export function addedBadge(accounts: Pick<Account, 'address'>[]): string | null {
  if (accounts.length === 0) return null;
  if (accounts.length === 1) return `${accounts[0].address} added`;
  return `${accounts.length} accounts added`;
}

export interface LookRow {
  label: string;
  key: string;
  choices: [value: string, label: string][];
  /** The choice shown as made for a stored value (unset included). */
  shown(value: string | undefined): string;
}

export const LOOK_ROWS: LookRow[] = [
  {
    label: 'Theme',
    key: 'theme',
    choices: [['system', 'Match my computer'], ['light', 'Light'], ['dark', 'Dark']],
    shown: (v) => v ?? 'system',
  },
  {
    label: 'Text size',
    key: 'text_size',
    choices: [['14', 'Small'], ['15', 'Medium'], ['16', 'Large'], ['17', 'Larger']],
    shown: (v) => v ?? '15',
  },
  {
    label: 'Time',
    key: 'time_format',
    choices: [['24', '15:05'], ['12', '3:05 PM']],
    shown: (v) => (v === '12' ? '12' : '24'),
  },
];

export const SENT_ITEMS = [
  'The app version',
  'The package type, such as deb',
  'The system, such as ubuntu-24',
  'The processor type',
  'The month of installation',
  'If it is the first request of the day, week or month, or ever',
];
