// The brand table and the imitation list in the form the checks look them up.
// Loaded on its own (the marks are large), after the page has started.
import { BRAND_ROWS, type BrandRow } from './brandTable';
import { IMITATED } from './imitations';
import { domainName } from './domains';
import { fold, wordsOf } from './fold';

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

/** The lookups over brand rows and further imitated brands (the program's own by default). */
export function buildBrandData(
  rows: BrandRow[] = BRAND_ROWS,
  further: [title: string, domains: string[]][] = IMITATED,
): BrandData {
  const brands = rows.map(([title, hex, domains, path]) => ({ title, hex, domains, path }));
  const byDomain = new Map<string, Brand>();
  for (const b of brands) for (const d of b.domains) byDomain.set(d, b);
  const imitated = [...brands.map((b): [string, string[]] => [b.title, b.domains]), ...further]
    .filter(([title, domains]) => title.length >= 3 && domains.length > 0)
    .map(([title, domains]) => ({
      title,
      words: wordsOf(title).map(fold),
      domains: domains.map((domain) => {
        const name = domainName(domain);
        return { domain, name, folded: fold(name) };
      }),
    }));
  return { brands, byDomain, imitated };
}

export const brandData: BrandData = buildBrandData();
