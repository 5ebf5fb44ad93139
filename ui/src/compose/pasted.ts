// Pasted HTML the editor's elements cannot hold. The editor keeps only the
// text of elements it does not know, so a table's cells would run together
// ("Day 1" and "12 km" read "Day 112 km"): each row becomes a paragraph of
// its own, its cells separated by " | ". Pictures have no element at all:
// they are counted, so the user can be told they were left out.

const CELL_SEPARATOR = ' | ';
// Blocks inside a cell would break the row's paragraph apart: they become lines of it.
const CELL_BLOCKS = 'p, div, h1, h2, h3, h4, h5, h6, ul, ol, li, dl, dt, dd, blockquote, pre, section, article, header, footer';
const PICTURES = 'img, svg';

interface Pasted {
  html: string;
  /** Pictures found in it, which the editor leaves out. */
  pictures: number;
}

/** A cell's content as inline content: each block inside it ends with a line break. */
function cellContent(cell: Element): Node[] {
  for (const block of cell.querySelectorAll(CELL_BLOCKS)) {
    block.replaceWith(...block.childNodes, cell.ownerDocument.createElement('br'));
  }
  const nodes = [...cell.childNodes];
  while (nodes.length && nodes[nodes.length - 1].nodeName === 'BR') nodes.pop();
  return nodes;
}

/** The table as paragraphs: its caption, then one per row with the cells in order. */
function tableAsParagraphs(table: HTMLTableElement): HTMLParagraphElement[] {
  const doc = table.ownerDocument;
  const paragraph = (nodes: Node[]) => {
    const p = doc.createElement('p');
    p.append(...nodes);
    return p;
  };
  const out: HTMLParagraphElement[] = [];
  if (table.caption && table.caption.textContent?.trim()) out.push(paragraph(cellContent(table.caption)));
  for (const row of table.rows) {
    const cells = [...row.cells].map(cellContent);
    if (cells.every((c) => c.every((n) => !n.textContent?.trim()))) continue;
    const nodes: Node[] = [];
    cells.forEach((c, i) => {
      if (i > 0) nodes.push(doc.createTextNode(CELL_SEPARATOR));
      nodes.push(...c);
    });
    out.push(paragraph(nodes));
  }
  return out;
}

export function readablePaste(html: string): Pasted {
  // An inert document: nothing of the pasted HTML loads or runs.
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const pictures = doc.body.querySelectorAll(PICTURES);
  for (const p of pictures) p.remove();
  // Inner tables first, so an outer cell already holds their rows as text.
  for (const table of [...doc.body.querySelectorAll('table')].reverse()) {
    table.replaceWith(...tableAsParagraphs(table));
  }
  return { html: doc.body.innerHTML, pictures: pictures.length };
}

/** Picture files on the clipboard, for a paste that brings no HTML. */
export function pictureFiles(data: DataTransfer | null | undefined): number {
  if (!data || data.getData('text/html')) return 0;
  return [...data.files].filter((f) => f.type.startsWith('image/')).length;
}

export function picturesLeftOutText(count: number): string {
  return count === 1
    ? 'The pasted picture was left out: the text cannot hold pictures.'
    : `The ${count} pasted pictures were left out: the text cannot hold pictures.`;
}
