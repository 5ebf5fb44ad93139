import { describe, expect, it } from 'vitest';
import { imitatedOf } from '../src/checks/brandData';
import { IMITATED_LOOKUPS } from '../src/checks/imitatedLookups';

describe('the written name-check lookups', () => {
  // Out of date after a change to the brand rows, the imitated brands, the
  // folding or the public-suffix list: run `npx vite-node scripts/imitated.ts`.
  it('are what the brand table, the folding and the public-suffix list give now', () => {
    expect(IMITATED_LOOKUPS).toEqual(imitatedOf());
  });
});
