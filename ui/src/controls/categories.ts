export const CATEGORIES: [string, string][] = [
  ['Red', '#e5484d'],
  ['Orange', '#f2994a'],
  ['Yellow', '#e2b93b'],
  ['Green', '#3fa66a'],
  ['Blue', '#378add'],
  ['Purple', '#8e6ad8'],
];

export function categoryColour(name: string): string {
  return CATEGORIES.find(([n]) => n === name)?.[1] ?? '#999';
}
