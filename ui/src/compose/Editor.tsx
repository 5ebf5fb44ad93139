// The one rich-text editing component: a formatting toolbar over the editing
// library's standard extension set, reporting the document as HTML.
import { useRef, useState, type ReactNode } from 'react';
import { EditorContent, useEditor, useEditorState, type Editor as TipTap } from '@tiptap/react';
import { Editor as EditorCore, Extension, Node } from '@tiptap/core';
import type { Node as Doc, Schema } from '@tiptap/pm/model';
import type { EditorProps as ViewProps } from '@tiptap/pm/view';
import StarterKit from '@tiptap/starter-kit';
import { Bold, Italic, Link, List, ListOrdered, Underline } from 'lucide-react';
import { BlockHtml, type DocumentReader } from './blockHtml';
import { LinkDialog } from './LinkDialog';
import { pictureFiles, picturesLeftOutText, readablePaste } from './pasted';
import { linkAddressProblem } from './linkAddress';
import './editor.css';

// The view reads a typed letter or digit after the frame that shows it (a
// step of the page's build). Reading the editor's state reads such a letter
// first, so a change made from code starts from the text the page shows and
// leaves the caret where the person left it.
interface LateReads { domObserver?: { readsAfterFrame?: () => boolean; forceFlush: () => void } }
const editorState = Object.getOwnPropertyDescriptor(EditorCore.prototype, 'state')!;
Object.defineProperty(EditorCore.prototype, 'state', {
  ...editorState,
  get(this: EditorCore) {
    const view = (this as unknown as { editorView?: LateReads | null }).editorView;
    if (view?.domObserver?.readsAfterFrame?.()) view.domObserver.forceFlush();
    return editorState.get!.call(this);
  },
});

export interface EditorProps {
  /** Loaded once when the component is created. */
  initial: string;
  /**
   * The pictures `initial` shows by address (such as "cid:map"), each with the
   * data it is drawn from; loaded once with it. Any other picture is left out.
   */
  pictures?: ReadonlyMap<string, string>;
  /** The document's HTML after every change; the empty text for an empty document. */
  onChange?: (html: string) => void;
  /**
   * In place of `onChange`: after every change, a reader of the document's HTML
   * as it stands then. Writing out a long document costs more than a keystroke
   * may, so the caller reads it only when it needs the text, and prepares the
   * reading first when it can wait.
   */
  onEdit?: (html: DocumentReader) => void;
  label: string;
  autoFocus?: boolean;
  className?: string;
  toolbarEnd?: ReactNode;
  /**
   * Called for the modifier key with Enter, which then inserts no line break:
   * the composer sends with it, and the break would otherwise go out too.
   */
  onModEnter?: () => void;
}

/** The HTML reported for a document: an empty document is the empty text. */
export const documentHtml = (doc: Doc, schema: Schema) => new BlockHtml(schema).html(doc);

/** The HTML reported for the editor's document. */
export const reportedHtml = (editor: TipTap) => documentHtml(editor.state.doc, editor.schema);

/** Inside a link the Link button removes it; elsewhere it asks for an address. */
export function linkButton(editor: TipTap, ask: () => void) {
  if (editor.isActive('link')) editor.chain().focus().extendMarkRange('link').unsetLink().run();
  else ask();
}

/** Links the selection (or the text typed next) to the address; answers why it was refused, or null. */
export function setLinkAddress(editor: TipTap, address: string): string | null {
  const refused = linkAddressProblem(address);
  if (!refused) editor.chain().focus().setLink({ href: address.trim() }).run();
  return refused;
}

const PICTURE_ATTRIBUTES = ['src', 'alt', 'title', 'width', 'height'] as const;

/**
 * Pictures of a message taken up again, which the text keeps where they
 * stand: drawn from their data, written out under the address they came
 * with, so they are sent inline again. Only those addresses are read as
 * pictures; any other picture is still left out.
 */
function keptPictures(pictures: ReadonlyMap<string, string>) {
  return Node.create({
    name: 'keptPicture',
    group: 'inline',
    inline: true,
    atom: true,
    draggable: true,
    addAttributes: () => Object.fromEntries(PICTURE_ATTRIBUTES.map((a) => [a, { default: null }])),
    parseHTML: () => [{ tag: 'img[src]', getAttrs: (img) => (pictures.has(img.getAttribute('src') ?? '') ? null : false) }],
    renderHTML: ({ HTMLAttributes }) => ['img', HTMLAttributes],
    addNodeView: () => ({ node }) => {
      const img = document.createElement('img');
      for (const a of PICTURE_ATTRIBUTES) if (node.attrs[a] != null) img.setAttribute(a, String(node.attrs[a]));
      img.src = pictures.get(node.attrs.src) ?? '';
      return { dom: img };
    },
  });
}

export function editorExtensions(onModEnter: () => boolean, pictures?: ReadonlyMap<string, string>) {
  return [
    ...(pictures && pictures.size > 0 ? [keptPictures(pictures)] : []),
    // The standard set already holds links, underline, undo and the trailing
    // paragraph: they are configured here, never registered a second time.
    StarterKit.configure({
      link: { openOnClick: false },
      undoRedo: { depth: 100, newGroupDelay: 500 },
    }),
    // Runs before the set's own Mod-Enter (a line break).
    Extension.create({
      name: 'modEnter',
      priority: 1000,
      addKeyboardShortcuts: () => ({ 'Mod-Enter': onModEnter }),
    }),
  ];
}

/**
 * How pasted content is read: tables stay readable, and pictures, which the
 * text cannot hold, are not dropped without a word: `tell` gets the sentence
 * (and null once the user types on).
 */
export function pasteProps(tell: (text: string | null) => void): ViewProps {
  return {
    transformPastedHTML(html) {
      const pasted = readablePaste(html);
      if (pasted.pictures > 0) tell(picturesLeftOutText(pasted.pictures));
      return pasted.html;
    },
    handlePaste(_view, event) {
      const files = pictureFiles(event.clipboardData);
      if (files > 0) tell(picturesLeftOutText(files));
      return false;
    },
    handleKeyDown() {
      tell(null);
      return false;
    },
  };
}

const BUTTONS = [
  { label: 'Bold', icon: Bold, active: 'bold', run: (e: TipTap) => e.chain().focus().toggleBold().run() },
  { label: 'Italic', icon: Italic, active: 'italic', run: (e: TipTap) => e.chain().focus().toggleItalic().run() },
  { label: 'Underline', icon: Underline, active: 'underline', run: (e: TipTap) => e.chain().focus().toggleUnderline().run() },
  { label: 'Bulleted list', icon: List, active: 'bulletList', run: (e: TipTap) => e.chain().focus().toggleBulletList().run() },
  { label: 'Numbered list', icon: ListOrdered, active: 'orderedList', run: (e: TipTap) => e.chain().focus().toggleOrderedList().run() },
  { label: 'Link', icon: Link, active: 'link', run: (e: TipTap, ask: () => void) => linkButton(e, ask) },
] as const;

function Toolbar({ editor, end, ask }: { editor: TipTap; end?: ReactNode; ask: () => void }) {
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => BUTTONS.map((b) => e.isActive(b.active)),
    equalityFn: (a, b) => !!b && a.every((x, i) => x === b[i]),
  });
  return (
    <div role="toolbar" aria-label="Formatting" className="flex shrink-0 items-center gap-0.5 border-b border-edge px-2 py-1">
      {BUTTONS.map((b, i) => (
        <button
          key={b.label}
          type="button"
          aria-label={b.label}
          title={b.label}
          aria-pressed={active[i]}
          className={`inline-flex h-8 w-8 items-center justify-center rounded-lg hover:bg-hover ${
            active[i] ? 'bg-soft text-on-soft' : 'text-ink2'
          }`}
          // Keeps the focus, and so the selection, in the text.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => b.run(editor, ask)}
        >
          <b.icon size={16} strokeWidth={1.8} aria-hidden="true" />
        </button>
      ))}
      {end && <div className="ml-auto flex items-center gap-1.5">{end}</div>}
    </div>
  );
}

export function Editor({
  initial, pictures, onChange, onEdit, label, autoFocus, className = '', toolbarEnd, onModEnter,
}: EditorProps) {
  const latest = useRef({ onChange, onEdit, onModEnter });
  const [asking, setAsking] = useState(false);
  const [pasteNote, setPasteNote] = useState<string | null>(null);
  // Typing clears the note; while none shows, a keystroke costs no drawing.
  const noteShown = useRef(false);
  const tell = (text: string | null) => {
    if (text === null && !noteShown.current) return;
    noteShown.current = text !== null;
    setPasteNote(text);
  };
  latest.current = { onChange, onEdit, onModEnter };
  const writer = useRef<BlockHtml | null>(null);

  const editor = useEditor({
    extensions: editorExtensions(() => {
      const run = latest.current.onModEnter;
      if (!run) return false;
      run();
      return true;
    }, pictures),
    content: initial,
    autofocus: autoFocus ? 'start' : false,
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: {
      attributes: { 'aria-label': label, 'aria-multiline': 'true', role: 'textbox' },
      ...pasteProps(tell),
    },
    onUpdate: ({ editor: e, transaction }) => {
      const { onChange: change, onEdit: edit } = latest.current;
      if (edit) {
        // A document equal to the one before (compared node by node, unchanged
        // parts are shared) writes out the same HTML: no edit.
        if (transaction.before.eq(transaction.doc)) return;
        // The document stays as it is, even once the editor is gone.
        writer.current ??= new BlockHtml(e.schema);
        edit(writer.current.reader(e.state.doc));
      } else {
        change?.(reportedHtml(e));
      }
    },
  });

  if (!editor) return null;
  return (
    <div className={`qm-editor flex min-h-0 flex-col ${className}`}>
      <Toolbar editor={editor} end={toolbarEnd} ask={() => setAsking(true)} />
      {pasteNote && <p role="status" className="border-b border-edge px-4 py-1.5 text-[13px] text-ink2">{pasteNote}</p>}
      <EditorContent editor={editor} className="qm-editor-scroll selectable flex min-h-0 flex-1 flex-col overflow-y-auto" />
      {asking && (
        <LinkDialog
          onLink={(address) => {
            const refused = setLinkAddress(editor, address);
            if (!refused) setAsking(false);
            return refused;
          }}
          onClose={() => {
            setAsking(false);
            editor.commands.focus();
          }}
        />
      )}
    </div>
  );
}

export default Editor;
