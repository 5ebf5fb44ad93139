// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { documentHtml, editorExtensions, linkButton, reportedHtml, setLinkAddress } from '../src/compose/Editor';
import { HOST_TEXT, MAIL_TEXT, SCHEME_TEXT } from '../src/compose/linkAddress';

const editors: Editor[] = [];
function make(content: string) {
  const e = new Editor({ extensions: editorExtensions(() => false), content });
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

describe('the Link button', () => {
  it.each([
    ['https://a.example/', null, 'https://a.example/'],
    ['  https://a.example/path?q=1 ', null, 'https://a.example/path?q=1'],
    ['HTTP://a.example', null, 'HTTP://a.example'],
    ['MAILTO:ann@x.org', null, 'MAILTO:ann@x.org'],
    ['mailto:ann@x.org?subject=Hi', null, 'mailto:ann@x.org?subject=Hi'],
    // The filled-in text, or an address leading nowhere.
    ['https://', HOST_TEXT, null],
    ['http:', HOST_TEXT, null],
    ['https://?q=1', HOST_TEXT, null],
    ['https://exa mple.com', HOST_TEXT, null],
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
