// The sender's circle: a confirmed sender's brand mark, otherwise initials.
import { useApp } from '../store/app';
import { confirmed, trustedServer } from './auth';
import { brandOf, useBrands } from './brands';

/** Light by the usual luma weights, so the mark is drawn dark on it. */
export function isLight(hex: string): boolean {
  const n = parseInt(hex, 16);
  const r = (n >> 16) & 255;
  const g = (n >> 8) & 255;
  const b = n & 255;
  return 0.299 * r + 0.587 * g + 0.114 * b > 170;
}

export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((w) => w.length > 0)
    .slice(0, 2)
    .map((w) => [...w][0].toUpperCase())
    .join('');
}

export function SenderAvatar({ name, address, auth, accountId }: {
  name: string;
  address: string;
  auth: string | null;
  accountId: number;
}) {
  const accounts = useApp((s) => s.accounts);
  const logos = useApp((s) => s.settings.brand_logos !== 'off');
  const brands = useBrands();
  const brand = logos && address && confirmed(auth, trustedServer(accounts, accountId)) ? brandOf(address, brands) : null;
  if (brand) {
    return (
      <div
        title={brand.title}
        className="inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full"
        style={{ background: `#${brand.hex}` }}
      >
        <svg role="img" aria-label={`${brand.title} logo`} viewBox="0 0 24 24" width="17" height="17"
          fill={isLight(brand.hex) ? '#1f2328' : '#fff'}>
          <path d={brand.path} />
        </svg>
      </div>
    );
  }
  return <InitialsAvatar name={name} />;
}

/** Initials alone: senders without a brand mark, and local drafts by their recipients. */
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
