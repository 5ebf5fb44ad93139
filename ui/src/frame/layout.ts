export const FOLDER_PANE = { label: 'Resize folder pane', start: 220, min: 160, max: 360 };
export const LIST_PANE = { label: 'Resize message list', start: 340, min: 260, max: 560 };
export const ARROW_STEP = 16;

export const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));
