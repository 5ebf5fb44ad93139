// Work the first screen does not need (the sender checks' tables, the brand
// marks, the settings dialog's code) waits until the first rows have been
// drawn, so evaluating it never sits between the first answers and their drawing.

let open: () => void = () => {};
const drawn = new Promise<void>((resolve) => { open = resolve; });

/** Resolves once the store has seen the first screen drawn. */
export function afterFirstDrawing(): Promise<void> {
  return drawn;
}

export function firstDrawingDone(): void {
  open();
}
