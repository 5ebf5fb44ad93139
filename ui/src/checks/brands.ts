// Loads the brand data in its own chunk and tells the views when it is there.
import { useEffect, useSyncExternalStore } from 'react';
import { domainOfAddress } from './address';
import { afterFirstDrawing } from '../store/firstDrawing';
import type { Brand, BrandData } from './brandData';

let data: BrandData | null = null;
let loading: Promise<BrandData> | null = null;
const listeners = new Set<() => void>();

export function loadBrands(): Promise<BrandData> {
  loading ??= import('./brandData').then((m) => {
    data = m.brandData;
    for (const l of listeners) l();
    return m.brandData;
  });
  return loading;
}

/** The brand data if it has loaded; starts loading it otherwise. */
export function brandsNow(): BrandData | null {
  if (!data) void loadBrands().catch(() => undefined);
  return data;
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * The brand data in a view, which draws again once it has loaded. The load
 * starts after the first screen's drawing, so evaluating the marks never delays it.
 */
export function useBrands(): BrandData | null {
  const now = useSyncExternalStore(subscribe, () => data, () => data);
  useEffect(() => {
    if (!now) void afterFirstDrawing().then(brandsNow);
  }, [now]);
  return now;
}

/** The brand of an address: its whole domain, then without its first label, while two labels remain. */
export function brandOf(address: string, brands: BrandData | null): Brand | null {
  if (!brands || !address) return null;
  const labels = domainOfAddress(address).split('.');
  for (let i = 0; labels.length - i >= 2; i++) {
    const hit = brands.byDomain.get(labels.slice(i).join('.'));
    if (hit) return hit;
  }
  return null;
}
