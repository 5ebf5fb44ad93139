// The one rich-text editing component: a formatting toolbar over the editing
// library's standard extension set, reporting the document as HTML.
import { useRef, type ReactNode } from 'react';
import { EditorContent, useEditor, useEditorState, type Editor as TipTap } from '@tiptap/react';
import { Extension, getHTMLFromFragment, isNodeEmpty } from '@tiptap/core';
import type { Node as Doc, Schema } from '@tiptap/pm/model';
import StarterKit from '@tiptap/starter-kit';
import { Bold, Italic, Link, List, ListOrdered, Underline } from 'lucide-react';
import './editor.css';

export interface EditorProps {
  /** Loaded once when the component is created. */
  initial: string;
  /** The document's HTML after every change; the empty text for an empty document. */
  onChange?: (html: string) => void;
  /**
   * In place of `onChange`: after every change, a reader of the document's HTML
   * as it stands then. Writing out a long document costs more than a keystroke
   * may, so the caller reads it only when it needs the text.
   */
  onEdit?: (html: () => string) => void;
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

/** Addresses the Link button accepts. */
export const LINK_SCHEME = /^(https?|mailto):/i;

/** The HTML reported for a document: an empty document is the empty text. */
export const documentHtml = (doc: Doc, schema: Schema) => (isNodeEmpty(doc) ? '' : getHTMLFromFragment(doc.content, schema));

/** The HTML reported for the editor's document. */
export const reportedHtml = (editor: TipTap) => documentHtml(editor.state.doc, editor.schema);

export function linkButton(editor: TipTap, ask: (question: string, filled: string) => string | null) {
  if (editor.isActive('link')) {
    editor.chain().focus().extendMarkRange('link').unsetLink().run();
    return;
  }
  const answer = ask('Link address', 'https://');
  if (!answer || !LINK_SCHEME.test(answer)) return;
  editor.chain().focus().setLink({ href: answer }).run();
}

export function editorExtensions(onModEnter: () => boolean) {
  return [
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

const BUTTONS = [
  { label: 'Bold', icon: Bold, active: 'bold', run: (e: TipTap) => e.chain().focus().toggleBold().run() },
  { label: 'Italic', icon: Italic, active: 'italic', run: (e: TipTap) => e.chain().focus().toggleItalic().run() },
  { label: 'Underline', icon: Underline, active: 'underline', run: (e: TipTap) => e.chain().focus().toggleUnderline().run() },
  { label: 'Bulleted list', icon: List, active: 'bulletList', run: (e: TipTap) => e.chain().focus().toggleBulletList().run() },
  { label: 'Numbered list', icon: ListOrdered, active: 'orderedList', run: (e: TipTap) => e.chain().focus().toggleOrderedList().run() },
  { label: 'Link', icon: Link, active: 'link', run: (e: TipTap) => linkButton(e, (q, f) => window.prompt(q, f)) },
] as const;

function Toolbar({ editor, end }: { editor: TipTap; end?: ReactNode }) {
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
          onClick={() => b.run(editor)}
        >
          <b.icon size={16} strokeWidth={1.8} aria-hidden="true" />
        </button>
      ))}
      {end && <div className="ml-auto flex items-center gap-1.5">{end}</div>}
    </div>
  );
}

export function Editor({ initial, onChange, onEdit, label, autoFocus, className = '', toolbarEnd, onModEnter }: EditorProps) {
  const latest = useRef({ onChange, onEdit, onModEnter });
  latest.current = { onChange, onEdit, onModEnter };

  const editor = useEditor({
    extensions: editorExtensions(() => {
      const run = latest.current.onModEnter;
      if (!run) return false;
      run();
      return true;
    }),
    content: initial,
    autofocus: autoFocus ? 'start' : false,
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: { attributes: { 'aria-label': label, 'aria-multiline': 'true', role: 'textbox' } },
    onUpdate: ({ editor: e, transaction }) => {
      const { onChange: change, onEdit: edit } = latest.current;
      if (edit) {
        // A document equal to the one before (compared node by node, unchanged
        // parts are shared) writes out the same HTML: no edit.
        if (transaction.before.eq(transaction.doc)) return;
        // The document and its schema stay as they are, even once the editor is gone.
        const doc = e.state.doc;
        const schema = e.schema;
        edit(() => documentHtml(doc, schema));
      } else {
        change?.(reportedHtml(e));
      }
    },
  });

  if (!editor) return null;
  return (
    <div className={`qm-editor flex min-h-0 flex-col ${className}`}>
      <Toolbar editor={editor} end={toolbarEnd} />
      <EditorContent editor={editor} className="selectable min-h-0 flex-1 overflow-y-auto" />
    </div>
  );
}

export default Editor;
