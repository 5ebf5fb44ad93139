// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor, getHTMLFromFragment } from '@tiptap/core';
import { DOMSerializer, Node as ProseMirrorNode } from '@tiptap/pm/model';
import { BlockHtml } from '../src/compose/blockHtml';
import { documentHtml, editorExtensions, linkButton, pasteProps, reportedHtml, setLinkAddress } from '../src/compose/Editor';
import { pictureFiles } from '../src/compose/pasted';
import { HOST_TEXT, MAIL_TEXT, SCHEME_TEXT } from '../src/compose/linkAddress';
import { afterFrameDrawn } from '../src/lib/frames';

const editors: Editor[] = [];
function make(content: string, tell: (text: string | null) => void = () => undefined) {
  const e = new Editor({ extensions: editorExtensions(() => false), content, editorProps: pasteProps(tell) });
  editors.push(e);
  return e;
}
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

describe('the HTML the editor reports', () => {
  it.each([
    ['an empty document', '', ''],
    ['an empty paragraph', '<p></p>', ''],
    ['a picture is dropped, its text kept', '<p>before<img src="https://t.example/x.png">after</p>', '<p>beforeafter</p>'],
    ['unknown elements keep their text', '<div><span style="color:red">x</span><font>y</font></div>', '<p>xy</p>'],
    ['a javascript link is not read as a link', '<p><a href="javascript:alert(1)">x</a></p>', '<p>x</p>'],
    ['links open in a new window without referrer', '<p><a href="https://a.example/">x</a></p>',
      '<p><a target="_blank" rel="noopener noreferrer nofollow" href="https://a.example/">x</a></p>'],
    ['an ordered list starting at 3', '<ol start="3"><li><p>x</p></li></ol><p></p>', '<ol start="3"><li><p>x</p></li></ol><p></p>'],
    ['a code block with its language', '<pre><code class="language-js">x</code></pre><p></p>', '<pre><code class="language-js">x</code></pre><p></p>'],
  ])('%s', (_, content, want) => {
    expect(reportedHtml(make(content))).toBe(want);
  });

  it("keeps a taken-up message's own pictures where they stand, drawn from their data, and no other picture", () => {
    const pictures = new Map([['cid:map@x', 'data:image/png;base64,CCCC']]);
    const html = '<p>Here:<img src="cid:map@x" alt="map" width="40">and<img src="cid:other@x"><img src="https://t.example/x.png"></p>';
    const e = new Editor({ extensions: editorExtensions(() => false, pictures), content: html });
    editors.push(e);
    expect(reportedHtml(e)).toBe('<p>Here:<img src="cid:map@x" alt="map" width="40">and</p>');
    const drawn = [...e.view.dom.querySelectorAll('img')].map((img) => img.getAttribute('src'));
    expect(drawn).toEqual(['data:image/png;base64,CCCC']);
  });

  it('adds a paragraph after a list that ends the message', () => {
    const e = make('<p>a</p><p>b</p>');
    e.chain().setTextSelection(5).toggleBulletList().run();
    expect(reportedHtml(e)).toBe('<p>a</p><ul><li><p>b</p></li></ul><p></p>');
  });

  it('writes out a document taken at a change even once its editor is gone, as a closing composer saves it', () => {
    const e = make('<p>a</p>');
    e.commands.insertContentAt(2, 'b');
    const [doc, schema] = [e.state.doc, e.schema];
    e.commands.insertContentAt(3, 'c');
    e.destroy();
    expect(documentHtml(doc, schema)).toBe('<p>ab</p>');
  });

  it('registers each extension once', () => {
    const names = make('').extensionManager.extensions.map((x) => x.name);
    expect(names.filter((n) => n === 'link')).toHaveLength(1);
    expect(names.filter((n) => n === 'underline')).toHaveLength(1);
    expect(new Set(names).size).toBe(names.length);
  });
});

describe('the view of a long text', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `<p>Line ${i + 1}</p>`).join('');
  // The position at the end of the text of the textblock holding `text`.
  const endOfText = (e: Editor, text: string) => {
    let at = -1;
    e.state.doc.descendants((n, pos) => {
      if (at < 0 && n.isTextblock && n.textContent === text) at = pos + 1 + n.content.size;
      return at < 0;
    });
    if (at < 0) throw new Error(`no block reads ${text}`);
    return at;
  };
  // What a view drawing the same document afresh shows.
  const drawnAfresh = (e: Editor) => {
    const fresh = new Editor({ element: document.createElement('div'), extensions: editorExtensions(() => false), content: e.getJSON() });
    editors.push(fresh);
    return fresh.view.dom.innerHTML;
  };
  // The element the view answers for the position of each block of the text.
  const blocksAt = (e: Editor) => {
    const found: (globalThis.Node | null)[] = [];
    e.state.doc.forEach((_, pos) => found.push(e.view.nodeDOM(pos)));
    return found;
  };
  const texts = [
    ['300 paragraphs', lines(300)],
    ['a quote of 300 paragraphs between two of the reply', `<p>Above</p><blockquote>${lines(300)}</blockquote><p>Below</p>`],
  ] as const;
  it.each(texts)('shows %s as drawn afresh after edits near its top, middle and end, and keeps the blocks no edit touched', (_, content) => {
    const e = new Editor({ element: document.createElement('div'), extensions: editorExtensions(() => false), content });
    editors.push(e);
    const at = (text: string) => e.chain().setTextSelection(endOfText(e, text));
    const last = () => e.view.dom.lastElementChild;
    const lastBefore = last();
    const steps: [string, () => unknown][] = [
      ['keys at the end of the first line', () => ['a', 'b', 'c'].forEach((k, i) => at(`Line 1${'abc'.slice(0, i)}`).insertContent(k).run())],
      ['a block split near the top', () => e.chain().setTextSelection(endOfText(e, 'Line 2') - 2).splitBlock().run()],
      ['a key in the middle', () => at('Line 150').insertContent('m').run()],
      ['two blocks joined', () => e.commands.deleteRange({ from: endOfText(e, 'Line 40'), to: endOfText(e, 'Line 40') + 2 })],
      ['blocks pasted into the middle', () => at('Line 100').insertContent('<p>x</p><p>y</p><p>z</p>').run()],
      ['a run of blocks deleted', () => e.commands.deleteRange({ from: endOfText(e, 'Line 200'), to: endOfText(e, 'Line 230') })],
      ['a list made of a block', () => at('Line 120').toggleBulletList().run()],
      ['undone', () => e.commands.undo()],
      ['undone again', () => e.commands.undo()],
      ['redone', () => e.commands.redo()],
    ];
    for (const [what, step] of steps) {
      step();
      expect(e.view.dom.innerHTML, what).toBe(drawnAfresh(e));
      expect(last(), what).toBe(lastBefore);
      expect(blocksAt(e), what).toEqual([...e.view.dom.children]);
    }
    expect(e.view.dom.textContent).toContain('Line 1abc');
    at('Line 300').insertContent('z').run();
    expect(e.view.dom.innerHTML).toBe(drawnAfresh(e));
    e.commands.selectAll();
    e.commands.deleteSelection();
    expect(e.view.dom.innerHTML).toBe(drawnAfresh(e));
  });

  it('compares only the block a key changes, not every block of the text', () => {
    const e = new Editor({ element: document.createElement('div'), extensions: editorExtensions(() => false), content: lines(3000) });
    editors.push(e);
    const compared = vi.spyOn(ProseMirrorNode.prototype, 'eq');
    e.chain().setTextSelection(endOfText(e, 'Line 1')).insertContent('a').run();
    expect(compared.mock.calls.length).toBeLessThan(50);
    compared.mockRestore();
    expect(e.view.dom.firstElementChild?.textContent).toBe('Line 1a');
  });
});

describe('a typed character the page shows before the editor reads it', () => {
  // An editor in the page, its caret at the end of the block reading `text`.
  const placed = (content: string, text: string) => {
    const place = document.body.appendChild(document.createElement('div'));
    const e = new Editor({ element: place, extensions: editorExtensions(() => false), content });
    editors.push(e);
    e.on('destroy', () => place.remove());
    let at = -1;
    e.state.doc.descendants((n, pos) => {
      if (at < 0 && n.isTextblock && n.textContent === text) at = pos + 1 + n.content.size;
      return at < 0;
    });
    e.commands.setTextSelection(at);
    const { node, offset } = e.view.domAtPos(at);
    let textNode = node.nodeType === 3 ? node : node.childNodes[offset - 1];
    while (textNode.nodeType !== 3) textNode = textNode.lastChild!;
    getSelection()!.collapse(textNode, (textNode as Text).length);
    return e;
  };
  // What the engine does on a key: the characters go into the text at the
  // caret, which follows them; answers once the change was observed.
  const engineTypes = async (chars: string) => {
    const sel = getSelection()!;
    let node = sel.focusNode!;
    let at = sel.focusOffset;
    // A caret between elements types into the end of the text before it.
    if (node.nodeType !== 3) {
      node = node.childNodes[at - 1];
      while (node.nodeType !== 3) node = node.lastChild!;
      at = (node as Text).length;
    }
    const text = node as Text;
    text.insertData(at, chars);
    sel.collapse(text, at + chars.length);
    await new Promise((r) => setTimeout(r, 0));
  };
  // The frame that shows the change drawn, and the next one begun.
  const frameDrawn = () => new Promise((r) => afterFrameDrawn(() => setTimeout(r, 5)));
  const firstLine = (e: Editor) => e.state.doc.firstChild!.textContent;

  it('reads a letter or digit once the frame is drawn, and the page and the document then agree', async () => {
    const e = placed('<p>Dear Ann,</p><p>Thanks</p>', 'Dear Ann,');
    const read: string[] = [];
    e.on('update', () => read.push(firstLine(e)));
    const sel = getSelection()!;
    sel.collapse(sel.focusNode, 4);
    await engineTypes('r');
    expect(e.view.dom.firstElementChild!.textContent).toBe('Dearr Ann,');
    expect(read).toEqual([]);
    // Not yet in a task queued from the frame's callbacks, but by the time
    // the page's own wait for the frame to be drawn ends.
    const taskAfterFrame = new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const drawn = new Promise<void>((r) => afterFrameDrawn(r));
    await taskAfterFrame;
    expect(read).toEqual([]);
    await drawn;
    expect(read).toEqual(['Dearr Ann,']);
    await engineTypes('7');
    await frameDrawn();
    expect(firstLine(e)).toBe('Dearr7 Ann,');
    expect(e.view.dom.innerHTML).toBe('<p>Dearr7 Ann,</p><p>Thanks</p>');
  });

  it.each(['keydown', 'keypress', 'beforeinput', 'compositionstart', 'mousedown', 'pointerdown', 'touchstart',
    'paste', 'cut', 'copy', 'dragstart', 'drop', 'contextmenu', 'focusin', 'focusout'])(
    'reads it before any handler of a following %s, wherever it is aimed', async (type) => {
      const e = placed('<p>Dear Ann</p>', 'Dear Ann');
      await engineTypes('a');
      const seen: string[] = [];
      const note = () => seen.push(firstLine(e));
      const send = document.body.appendChild(document.createElement('button'));
      window.addEventListener(type, note, { capture: true });
      send.addEventListener(type, note);
      send.dispatchEvent(new Event(type, { bubbles: true, cancelable: true }));
      window.removeEventListener(type, note, { capture: true });
      send.remove();
      expect(seen).toEqual(['Dear Anna', 'Dear Anna']);
    });

  it('keeps the caret after a letter read late when the page is drawn again before the frame', async () => {
    // The signature editor: each change redraws its page, which hands the
    // editor its options again (the same document and selection).
    const e = placed('<p>Sam Re</p>', 'Sam Re');
    // The focus as the engine keeps it (this document has no layout to scroll).
    e.view.hasFocus = () => true;
    e.setOptions({ editorProps: { handleScrollToSelection: () => true } });
    for (const ch of 'ader') {
      await engineTypes(ch);
      document.dispatchEvent(new Event('selectionchange'));
      e.setOptions({});
      await frameDrawn();
    }
    expect(firstLine(e)).toBe('Sam Reader');
    expect(getSelection()!.focusOffset).toBe('Sam Reader'.length);
  });

  it('keeps a letter, and the caret after it, when the document changed elsewhere while the letter waited', async () => {
    const e = placed('<p>Dear Ann</p><p>Thanks</p>', 'Dear Ann');
    // The focus as the engine keeps it, so the change writes the selection to the page.
    e.view.hasFocus = () => true;
    e.setOptions({ editorProps: { handleScrollToSelection: () => true } });
    await engineTypes('a');
    // Not read yet by the view.
    expect(e.view.state.doc.firstChild!.textContent).toBe('Dear Ann');
    e.commands.insertContentAt(e.state.doc.content.size, '<p>Bye</p>', { updateSelection: false });
    await frameDrawn();
    expect(e.getText({ blockSeparator: '|' })).toBe('Dear Anna|Thanks|Bye');
    expect(e.view.dom.innerHTML).toBe('<p>Dear Anna</p><p>Thanks</p><p>Bye</p>');
    await engineTypes('n');
    await frameDrawn();
    expect(firstLine(e)).toBe('Dear Annan');
  });

  it.each([
    ['a space, which may start a list', '<p>-</p>', '-', ' ', '<ul><li><p></p></li></ul><p></p>'],
    ['a sign', '<p>Dear Ann</p>', 'Dear Ann', ',', '<p>Dear Ann,</p>'],
    ['two characters at once', '<p>Dear Ann</p>', 'Dear Ann', 'ie', '<p>Dear Annie</p>'],
    ['a letter at the end of a link', '<p>see <a href="https://a.example/">a.example</a></p>', 'see a.example', 's',
      '<p>see <a target="_blank" rel="noopener noreferrer nofollow" href="https://a.example/">a.examples</a></p>'],
  ])('reads %s at once', async (_, content, text, chars, want) => {
    const e = placed(content, text);
    await engineTypes(chars);
    expect(e.getHTML()).toBe(want);
  });

  it('reads at once a letter typed after bold was turned on for what comes next', async () => {
    const e = placed('<p>Dear Ann</p>', 'Dear Ann');
    e.commands.toggleBold();
    await engineTypes('x');
    expect(reportedHtml(e)).toBe('<p>Dear Ann<strong>x</strong></p>');
  });
});

describe('writing a long text out block by block', () => {
  const MIXED = '<h2>Plan</h2><p>a <strong>bold <em>and</em></strong> <a href="https://a.example/">link</a></p>'
    + '<ul><li><p>one</p></li><li><p>two</p></li></ul><blockquote><p>quoted</p></blockquote>'
    + '<pre><code>x &lt; y</code></pre><hr><ol start="2"><li><p>n</p></li></ol><p>end &amp; more</p>';
  const long = (n: number) => Array.from({ length: n }, (_, i) => `<p>Line ${i + 1} of the reply.</p>`).join('');
  // Blocks written out: each block's own serialisation, not the nested ones inside it.
  const countBlocks = () => {
    const spy = vi.spyOn(DOMSerializer.prototype, 'serializeFragment');
    return () => spy.mock.calls.filter((call) => call[2] === undefined).length;
  };
  afterEach(() => vi.restoreAllMocks());

  it('writes what the whole document written at once would be', () => {
    const e = make(MIXED);
    expect(new BlockHtml(e.schema).html(e.state.doc)).toBe(getHTMLFromFragment(e.state.doc.content, e.schema));
  });

  it('writes again only the blocks an edit touched, however long the text', () => {
    const e = make(long(500));
    const writer = new BlockHtml(e.schema);
    writer.html(e.state.doc);
    const blocks = countBlocks();
    e.commands.insertContentAt(3, 'xy');
    e.commands.insertContentAt(e.state.doc.content.size - 2, 'z');
    const html = writer.html(e.state.doc);
    expect(blocks()).toBe(2);
    expect(html).toBe(getHTMLFromFragment(e.state.doc.content, e.schema));
    expect(html.startsWith('<p>Lixyne 1 of')).toBe(true);
  });

  it('writes a long text not yet written in slices, between which the page handles what waits', async () => {
    const e = make(long(300));
    const writer = new BlockHtml(e.schema);
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
    const order: string[] = [];
    const prepared = writer.prepare(e.state.doc).then(() => order.push('written'));
    setTimeout(() => order.push('a key'), 0);
    await prepared;
    expect(order).toEqual(['a key', 'written']);
    const whole = getHTMLFromFragment(e.state.doc.content, e.schema);
    const blocks = countBlocks();
    expect(writer.reader(e.state.doc)()).toBe(whole);
    expect(blocks()).toBe(0);
  });
});

describe('the Link button', () => {
  it.each([
    ['https://a.example/', null, 'https://a.example/'],
    ['  https://a.example/path?q=1 ', null, 'https://a.example/path?q=1'],
    ['HTTP://a.example', null, 'HTTP://a.example'],
    ['MAILTO:ann@x.org', null, 'MAILTO:ann@x.org'],
    ['mailto:ann@x.org?subject=Hi', null, 'mailto:ann@x.org?subject=Hi'],
    // Host names as they are met: a root dot, an IP address, a port, a name in another script, an underscore.
    ['https://example.com./a', null, 'https://example.com./a'],
    ['http://10.0.0.1:8080/', null, 'http://10.0.0.1:8080/'],
    ['http://[::1]/', null, 'http://[::1]/'],
    ['http://localhost:3000', null, 'http://localhost:3000'],
    ['https://bücher.example/', null, 'https://bücher.example/'],
    ['https://my_host.example.com/', null, 'https://my_host.example.com/'],
    ['mailto:ann@bücher.example', null, 'mailto:ann@bücher.example'],
    // The filled-in text, or an address leading nowhere.
    ['https://', HOST_TEXT, null],
    ['http:', HOST_TEXT, null],
    ['https://?q=1', HOST_TEXT, null],
    ['https://exa mple.com', HOST_TEXT, null],
    // A host that names no host at all.
    ['https://.', HOST_TEXT, null],
    ['https://..', HOST_TEXT, null],
    ['https://./path', HOST_TEXT, null],
    ['https://%2E', HOST_TEXT, null],
    ['https://-', HOST_TEXT, null],
    ['https://_', HOST_TEXT, null],
    ['https://.example.com', HOST_TEXT, null],
    ['https://a..example', HOST_TEXT, null],
    ['https://-a.example', HOST_TEXT, null],
    ['https://a-.example', HOST_TEXT, null],
    ['https://user@./', HOST_TEXT, null],
    ['mailto:ann@.', MAIL_TEXT, null],
    ['mailto:ann@x..org', MAIL_TEXT, null],
    ['mailto:ann@-', MAIL_TEXT, null],
    ['mailto:ann@x.org/evil.example', MAIL_TEXT, null],
    ['mailto:', MAIL_TEXT, null],
    ['mailto:ann', MAIL_TEXT, null],
    ['mailto:?subject=Hi', MAIL_TEXT, null],
    ['javascript:alert(1)', SCHEME_TEXT, null],
    ['ftp://files.example/', SCHEME_TEXT, null],
    ['a.example', SCHEME_TEXT, null],
    ['', SCHEME_TEXT, null],
  ])('address %j: refused with %j, links to %j', (address, refused, href) => {
    const e = make('<p>word</p>');
    e.commands.setTextSelection({ from: 1, to: 5 });
    expect(setLinkAddress(e, address)).toBe(refused);
    expect(e.getHTML().match(/href="([^"]*)"/)?.[1] ?? null).toBe(href?.replace(/&/g, '&amp;') ?? null);
  });

  it('asks for an address outside a link, and removes the link the cursor is in without asking', () => {
    const e = make('<p>go <a href="https://a.example/">there</a> now</p>');
    let asked = 0;
    e.commands.setTextSelection(2);
    linkButton(e, () => { asked++; });
    expect(asked).toBe(1);
    e.commands.setTextSelection(6);
    linkButton(e, () => { asked++; });
    expect(asked).toBe(1);
    expect(e.getHTML()).toBe('<p>go there now</p>');
  });
});

describe('pasting what the editor cannot hold', () => {
  const row = (...cells: string[]) => `<tr>${cells.map((c) => `<td>${c}</td>`).join('')}</tr>`;
  const ONE = 'The pasted picture was left out: the text cannot hold pictures.';
  it.each([
    ['a table: one line per row, cells separated', `<table>${row('Day 1', '12 km')}${row('Day 2', '9 km')}</table>`,
      '<p>Day 1 | 12 km</p><p>Day 2 | 9 km</p>', null],
    ['header cells and row groups', '<table><thead><tr><th>Day</th><th>Distance</th></tr></thead><tbody>'
      + `${row('1', '12 km')}</tbody></table>`, '<p>Day | Distance</p><p>1 | 12 km</p>', null],
    ['paragraphs inside cells become lines, marks and links stay',
      `<table>${row('<p>Day 1</p><p>start</p>', '<p><b>12</b> <a href="https://map.example/">km</a></p>')}</table>`,
      '<p>Day 1<br>start | <strong>12</strong> <a target="_blank" rel="noopener noreferrer nofollow" href="https://map.example/">km</a></p>',
      null],
    ['text around the table stays in place', `<p>Plan:</p><table>${row('a', 'b')}</table><p>Bye</p>`,
      '<p>Plan:</p><p>a | b</p><p>Bye</p>', null],
    ['a caption comes first', `<table><caption>Week</caption>${row('a', 'b')}</table>`, '<p>Week</p><p>a | b</p>', null],
    ['a table inside a cell', `<table>${row('Out', `<table>${row('x', 'y')}</table>`)}</table>`, '<p>Out | x | y</p>', null],
    ['empty rows are left out, empty cells kept', `<table>${row(' ', '')}${row('a', '', 'c')}</table>`, '<p>a | | c</p>', null],
    ['a picture is left out and told', '<p>see <img src="https://t.example/x.png" alt="map"> here</p>', '<p>see here</p>', ONE],
    ['pictures are counted, drawings too', '<p>a<img src="x.png"></p><table>'
      + `${row('<img src="y.png">b', '<svg viewBox="0 0 1 1"><title>t</title></svg>c')}</table>`,
      '<p>a</p><p>b | c</p>', 'The 3 pasted pictures were left out: the text cannot hold pictures.'],
    ['anything else as before', '<h2>Title</h2><ul><li>one</li></ul>', '<h2>Title</h2><ul><li><p>one</p></li></ul><p></p>', null],
  ])('%s', (_, html, want, told) => {
    const notes: (string | null)[] = [];
    const e = make('', (t) => notes.push(t));
    e.view.pasteHTML(html, new Event('paste') as ClipboardEvent);
    expect(reportedHtml(e)).toBe(want);
    expect(notes).toEqual(told ? [told] : []);
  });

  const clipboard = (html: string, ...types: string[]) =>
    ({ getData: (t: string) => (t === 'text/html' ? html : ''), files: types.map((type) => ({ type })) }) as unknown as DataTransfer;
  it.each([
    ['a screenshot', clipboard('', 'image/png'), 1],
    ['two photos', clipboard('', 'image/jpeg', 'image/webp'), 2],
    ['a text file', clipboard('', 'text/plain'), 0],
    ['HTML with a file beside it: counted in the HTML instead', clipboard('<img src="x.png">', 'image/png'), 0],
    ['no clipboard', null, 0],
  ])('picture files on the clipboard: %s', (_, data, count) => {
    expect(pictureFiles(data)).toBe(count);
  });
});
