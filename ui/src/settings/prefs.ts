// How the settings pages read the stored preferences and what they write back.
// Every value is text; a value a page does not know is shown as the default and
// left as stored until the user picks another.

export interface OptionGroupSpec {
  label: string;
  key: string;
  /** [chip label, value written] */
  chips: [string, string][];
  /** The value shown while the key is unset or holds a value no chip has. */
  fallback: string;
}

/** Keys the core reads as on unless their value is exactly "off". */
export const ON_UNLESS_OFF = [
  'notifications', 'block_trackers', 'phishing_warnings', 'brand_logos', 'close_to_tray',
  'start_at_login', 'focused_inbox', 'update_check',
] as const;

/** An on/off preference: on unless exactly "off"; the usage count only when exactly "on". */
export function isOn(key: string, value: string | undefined): boolean {
  if (key === 'usage_stats') return value === 'on';
  return value !== 'off';
}

const onOff = (key: string) => key === 'usage_stats' || (ON_UNLESS_OFF as readonly string[]).includes(key);

/** The chip value a group shows for the stored value. */
export function shownValue(group: OptionGroupSpec, value: string | undefined): string {
  if (onOff(group.key)) return isOn(group.key, value) ? 'on' : 'off';
  return value !== undefined && group.chips.some(([, v]) => v === value) ? value : group.fallback;
}

/** A list setting: the text entries of a JSON array; anything else is the empty list. */
export function readList(value: string | undefined): string[] {
  if (value === undefined) return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.filter((e): e is string => typeof e === 'string') : [];
  } catch {
    return [];
  }
}

/** The whole list again without the entry (compared exactly), as the text to store. */
export function listWithout(value: string | undefined, entry: string): string {
  return JSON.stringify(readList(value).filter((e) => e !== entry));
}

export function blockedLabel(entry: string): string {
  return entry.startsWith('@') ? `Everyone at ${entry.slice(1)}` : entry;
}

/** The list with the item at `from` put at `to`, or null when the move changes nothing. */
export function moveItem<T>(list: T[], from: number, to: number): T[] | null {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return null;
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

const ON_OFF: [string, string][] = [['On', 'on'], ['Off', 'off']];

export function appearanceGroups(systemFamily: string): OptionGroupSpec[] {
  return [
    {
      label: 'Font', key: 'font', fallback: 'inter',
      chips: [
        ['Inter', 'inter'], ['Nunito (rounded)', 'nunito'],
        [systemFamily ? `This computer's font (${systemFamily})` : "This computer's font", 'system'],
      ],
    },
    {
      label: 'Text size', key: 'text_size', fallback: '15',
      chips: [['Small', '14'], ['Medium', '15'], ['Large', '16'], ['Larger', '17']],
    },
    {
      label: 'Time format', key: 'time_format', fallback: '24',
      chips: [['24-hour (15:05)', '24'], ['AM / PM (3:05 PM)', '12']],
    },
    {
      label: 'Theme', key: 'theme', fallback: 'system',
      chips: [['Match system', 'system'], ['Light', 'light'], ['Dark', 'dark']],
    },
    {
      label: 'Focused inbox', key: 'focused_inbox', fallback: 'on',
      chips: [['Split into Focused and Other', 'on'], ['One list', 'off']],
    },
    {
      label: 'Message list density', key: 'density', fallback: 'cozy',
      chips: [['Roomy', 'roomy'], ['Cozy', 'cozy'], ['Compact', 'compact']],
    },
    {
      label: 'Undo send', key: 'undo_seconds', fallback: '10',
      chips: [['Off', '0'], ['5 seconds', '5'], ['10 seconds', '10'], ['30 seconds', '30']],
    },
  ];
}

export const BODY_DAYS: OptionGroupSpec = {
  label: 'Keep message text on this computer', key: 'body_days', fallback: '0',
  chips: [['All mail', '0'], ['Last 2 years', '730'], ['Last year', '365'], ['Last 3 months', '90']],
};

/** The Privacy page's switches, each with the text under it. */
export const PRIVACY_GROUPS: [OptionGroupSpec, string][] = [
  [
    { label: 'Remove trackers from mail', key: 'block_trackers', fallback: 'on', chips: ON_OFF },
    'Hidden images that report when you open a message are removed, and tracking codes are taken out of links. The message says how many were found.',
  ],
  [
    { label: 'Warn about suspicious mail', key: 'phishing_warnings', fallback: 'on', chips: ON_OFF },
    "A warning appears when your mail server could not confirm the sender, when the sender's name claims to be a company the address does not belong to, when a link shows one site but leads to another, or when an address imitates ordinary letters with look-alike ones from another alphabet.",
  ],
  [
    { label: 'Company logos for well-known senders', key: 'brand_logos', fallback: 'on', chips: ON_OFF },
    'The logos are part of Quillmere, so nothing is looked up online. A logo appears only when the address belongs to that company and your mail server confirmed the sender; while Quillmere is still learning which server that is, or if yours does no such checks, senders keep their initials.',
  ],
  [
    { label: 'Look for new versions', key: 'update_check', fallback: 'on', chips: ON_OFF },
    'A few times a day Quillmere downloads one small public file that says which version is the newest, and tells you when yours is older. The request carries nothing about you or this computer.',
  ],
  [
    { label: 'Anonymous usage count', key: 'usage_stats', fallback: 'off', chips: ON_OFF },
    'Once a day Quillmere tells the project that one more copy is in use. Knowing that people rely on it is what motivates the maintainer to keep the code maintained in the long term. It is sent only if you switch it on. The request carries no name, address, mail or identifier, and the server keeps only totals.',
  ],
];

export const NOTIFICATION_GROUPS: OptionGroupSpec[] = [
  { label: 'Desktop notification when new mail arrives in Focused', key: 'notifications', fallback: 'on', chips: ON_OFF },
  {
    label: 'When the window is closed', key: 'close_to_tray', fallback: 'on',
    chips: [['Keep running in the tray', 'on'], ['Quit Quillmere', 'off']],
  },
  {
    label: 'When you log in to this computer', key: 'start_at_login', fallback: 'on',
    chips: [['Start Quillmere in the tray', 'on'], ['Do not start Quillmere', 'off']],
  },
];
