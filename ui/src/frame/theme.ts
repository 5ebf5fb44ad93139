// Appearance preferences applied to the document's root element.

export type FontChoice = 'inter' | 'nunito' | 'system';

export function fontChoice(setting: string | undefined): FontChoice {
  return setting === 'nunito' || setting === 'system' ? setting : 'inter';
}

export function fontStack(setting: string | undefined, systemFamily: string): string {
  switch (fontChoice(setting)) {
    case 'nunito':
      return '"Nunito Variable", system-ui, sans-serif';
    case 'system':
      return `${systemFamily ? `"${systemFamily.replace(/["\\]/g, '')}", ` : ''}system-ui, sans-serif`;
    default:
      return '"Inter Variable", system-ui, sans-serif';
  }
}

export function bodyWeight(setting: string | undefined, systemLight: boolean): string {
  return fontChoice(setting) === 'system' && systemLight ? '300' : '400';
}

export const TEXT_SIZES: [string, string][] = [['14', 'Small'], ['15', 'Medium'], ['16', 'Large'], ['17', 'Larger']];

export function textSize(setting: string | undefined): number {
  const n = Number(setting);
  return setting && Number.isFinite(n) && n > 0 ? n : 15;
}

export interface Appearance {
  theme: string | null;
  density: string;
  font: string;
  weight: string;
  textSize: string;
  rootSize: string;
}

export function appearance(settings: Record<string, string>, systemFont: { family: string; light: boolean }): Appearance {
  const size = textSize(settings.text_size);
  const theme = settings.theme;
  return {
    theme: theme === 'light' || theme === 'dark' ? theme : null,
    density: settings.density || 'cozy',
    font: fontStack(settings.font, systemFont.family),
    weight: bodyWeight(settings.font, systemFont.light),
    textSize: `${size}px`,
    rootSize: `${size + 2}px`,
  };
}

export function applyAppearance(root: HTMLElement, a: Appearance): void {
  if (a.theme) root.setAttribute('data-theme', a.theme);
  else root.removeAttribute('data-theme');
  root.setAttribute('data-density', a.density);
  root.style.setProperty('--font-sans', a.font);
  root.style.setProperty('--body-weight', a.weight);
  root.style.setProperty('--text-size', a.textSize);
  root.style.fontSize = a.rootSize;
}
