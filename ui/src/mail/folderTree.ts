// How far in the sidebar draws each folder of a list: one step for each
// folder above it (by `parentId`) drawn in the same list. The core lists a
// folder right after the one it lies inside, so the steps read as a tree.
import type { Folder } from '../api/types';

export function folderDepths(shown: Folder[], all: Folder[]): Map<number, number> {
  const byId = new Map(all.map((f) => [f.id, f]));
  const inList = new Set(shown.map((f) => f.id));
  const depths = new Map<number, number>();
  for (const f of shown) {
    let depth = 0;
    const seen = new Set([f.id]);
    for (let up = f.parentId; up != null && !seen.has(up); up = byId.get(up)?.parentId ?? null) {
      seen.add(up);
      if (inList.has(up)) depth++;
    }
    depths.set(f.id, depth);
  }
  return depths;
}
