// The sender's initials in a circle: the list's avatar for senders without a
// brand mark (and for local drafts, by their recipients).

export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((w) => w.length > 0)
    .slice(0, 2)
    .map((w) => [...w][0].toUpperCase())
    .join('');
}

export function InitialsAvatar({ name }: { name: string }) {
  return (
    <div
      aria-hidden="true"
      className="inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-chip text-[0.75rem] text-ink2"
    >
      {initials(name)}
    </div>
  );
}
