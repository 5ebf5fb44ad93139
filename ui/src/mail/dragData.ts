// The data a drag of message rows carries to the folder sidebar.

export const MESSAGES_TYPE = 'application/x-quillmere-messages';

export interface DraggedMessages {
  ids: number[];
  accountId: number;
}

/** The ids a drag starting on `rowId` carries: the selection when the row is part of it, else the row alone. */
export function draggedIds(rowId: number, selected: number[]): number[] {
  return selected.includes(rowId) ? [...selected] : [rowId];
}

/**
 * Reads the dragged JSON. Anything else (a drag from another program, a text,
 * a file, a half-written object) gives null: the drop is refused and nothing moves.
 */
export function readDragged(text: string): DraggedMessages | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const { ids, accountId } = value as Record<string, unknown>;
  if (!Array.isArray(ids) || ids.length === 0 || !ids.every((id) => Number.isSafeInteger(id))) return null;
  if (!Number.isSafeInteger(accountId)) return null;
  return { ids: ids as number[], accountId: accountId as number };
}
