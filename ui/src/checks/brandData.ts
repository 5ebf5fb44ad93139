// The brand table and the imitation list in the form the checks look them up.
// Loaded on its own (the marks are large), after the page has started.
import { BRAND_ROWS, type BrandRow } from './brandTable';
import { IMITATED } from './imitations';
import { domainName } from './domains';
import { fold, wordsOf } from './fold';
import { IMITATED_LOOKUPS } from './imitatedLookups';

export interface Brand {
  title: string;
  hex: string;
  path: string;
  domains: string[];
}

export interface ImitatedDomain {
  domain: string;
  name: string;
  folded: string;
}

export interface ImitatedBrand {
  title: string;
  words: string[];
  domains: ImitatedDomain[];
}

export interface BrandData {
  brands: Brand[];
  byDomain: Map<string, Brand>;
  imitated: ImitatedBrand[];
}

/** The name checks' form of the brands with a title of three or more characters and a domain. */
export function imitatedOf(
  rows: BrandRow[] = BRAND_ROWS,
  further: [title: string, domains: string[]][] = IMITATED,
): ImitatedBrand[] {
  return [...rows.map(([title, , domains]): [string, string[]] => [title, domains]), ...further]
    .filter(([title, domains]) => title.length >= 3 && domains.length > 0)
    .map(([title, domains]) => ({
      title,
      words: wordsOf(title).map(fold),
      domains: domains.map((domain) => {
        const name = domainName(domain);
        return { domain, name, folded: fold(name) };
      }),
    }));
}

/** The lookups over brand rows and further imitated brands (the program's own by default). */
export function buildBrandData(
  rows: BrandRow[] = BRAND_ROWS,
  further: [title: string, domains: string[]][] = IMITATED,
  imitated: ImitatedBrand[] = imitatedOf(rows, further),
): BrandData {
  const brands = rows.map(([title, hex, domains, path]) => ({ title, hex, domains, path }));
  const byDomain = new Map<string, Brand>();
  for (const b of brands) for (const d of b.domains) byDomain.set(d, b);
  return { brands, byDomain, imitated };
}

// The program's own table takes the name checks' form written beside it
// (scripts/imitated.ts): working it out here folded and looked up some 800
// names as the page started, which cost the page about 3 MB of memory.
export const brandData: BrandData = buildBrandData(BRAND_ROWS, IMITATED, IMITATED_LOOKUPS);
