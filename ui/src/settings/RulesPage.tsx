// Settings, Rules: the rules in the order the core runs them, and their editor.
import { useEffect, useId, useRef, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { api, errorText } from '../api/client';
import type { Rule } from '../api/types';
import { Button, IconButton } from '../controls/controls';
import { CATEGORIES } from '../controls/categories';
import { FramedList, Hint, PageAlert } from './controls';
import { newRule, RULE_ACTIONS, ruleSummary, withAction, type RuleAction } from './rules';

const FIELD = 'h-9 w-full rounded-lg border border-edge bg-card px-3 text-ink';

function Field({ label, children }: { label: string; children: (id: string) => React.ReactNode }) {
  const id = useId();
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-[13px] font-semibold text-ink2">{label}</label>
      {children(id)}
    </div>
  );
}

function Editor({ initial, onSaved, onCancel }: { initial: Rule; onSaved: () => void; onCancel: () => void }) {
  const [rule, setRule] = useState(initial);
  const [alert, setAlert] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const edit = (fields: Partial<Rule>) => setRule((r) => ({ ...r, ...fields }));
  const known = RULE_ACTIONS.some((a) => a.action === rule.action);

  const save = async () => {
    setSaving(true);
    try {
      await api.saveRule(rule);
      setAlert(null);
      onSaved();
    } catch (e) {
      setAlert(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <form
      aria-label={rule.id === 0 ? 'New rule' : `Edit ${initial.name}`}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
      className="mt-3 rounded-lg border border-edge bg-canvas p-3"
    >
      <div className="mb-3">
        <Field label="Name">
          {(id) => (
            <input id={id} autoFocus className={FIELD} placeholder="Newsletters to Archive" value={rule.name}
              onChange={(e) => edit({ name: e.target.value })} />
          )}
        </Field>
      </div>
      <div className="mb-3 grid grid-cols-2 gap-3">
        <Field label="Sender contains">
          {(id) => (
            <input id={id} className={FIELD} placeholder="newsletter@" value={rule.fromContains}
              onChange={(e) => edit({ fromContains: e.target.value })} />
          )}
        </Field>
        <Field label="Subject contains">
          {(id) => (
            <input id={id} className={FIELD} value={rule.subjectContains}
              onChange={(e) => edit({ subjectContains: e.target.value })} />
          )}
        </Field>
        <Field label="Then">
          {(id) => (
            <select id={id} className={FIELD} value={rule.action}
              onChange={(e) => setRule((r) => withAction(r, e.target.value as RuleAction))}>
              {RULE_ACTIONS.map((a) => <option key={a.action} value={a.action}>{a.label}</option>)}
              {/* An action this page does not know is kept as stored until another is chosen. */}
              {!known && <option value={rule.action}>{rule.action}</option>}
            </select>
          )}
        </Field>
        {rule.action === 'move' && (
          <Field label="Folder name">
            {(id) => (
              <input id={id} className={FIELD} value={rule.target} onChange={(e) => edit({ target: e.target.value })} />
            )}
          </Field>
        )}
        {rule.action === 'category' && (
          <Field label="Category">
            {(id) => (
              <select id={id} className={FIELD} value={rule.target} onChange={(e) => edit({ target: e.target.value })}>
                {CATEGORIES.map(([name]) => <option key={name} value={name}>{name}</option>)}
                {!CATEGORIES.some(([name]) => name === rule.target) && <option value={rule.target}>{rule.target}</option>}
              </select>
            )}
          </Field>
        )}
      </div>
      <div className="flex gap-2">
        <Button type="submit" variant="primary" disabled={saving}>Save rule</Button>
        <Button onClick={onCancel}>Cancel</Button>
      </div>
      <PageAlert text={alert} />
    </form>
  );
}

export function RulesPage() {
  const [rules, setRules] = useState<Rule[]>([]);
  const [editing, setEditing] = useState<Rule | null>(null);
  const generation = useRef(0);

  // Only the answer to the latest request is shown; a list that cannot be read leaves the last one.
  const reload = async () => {
    const gen = ++generation.current;
    try {
      const list = await api.listRules();
      if (gen === generation.current && Array.isArray(list)) setRules(list);
    } catch {
      // The last list stays.
    }
  };

  useEffect(() => {
    void reload();
  }, []);

  const setEnabled = async (rule: Rule, enabled: boolean) => {
    setRules((list) => list.map((r) => (r.id === rule.id ? { ...r, enabled } : r)));
    await api.saveRule({ ...rule, enabled }).catch(() => undefined);
    // Either way the list ends as the core holds it.
    await reload();
  };

  const remove = async (rule: Rule) => {
    try {
      await api.deleteRule(rule.id);
    } catch {
      return;
    }
    await reload();
  };

  return (
    <div>
      <Hint>Rules run on new mail arriving in the inbox while Quillmere is open. The first rule that matches is applied.</Hint>
      {rules.length > 0 && (
        <FramedList label="Rules">
          {rules.map((r) => (
            <li key={r.id} className="flex items-center gap-2 px-3 py-1.5">
              <input type="checkbox" aria-label={`Enable ${r.name}`} checked={r.enabled}
                onChange={(e) => void setEnabled(r, e.target.checked)} className="h-4 w-4 shrink-0 accent-brand" />
              <button type="button" onClick={() => setEditing({ ...r })}
                className="min-w-0 flex-1 rounded px-1 py-0.5 text-left hover:bg-hover">
                <span className="block truncate font-semibold">{r.name}</span>
                <span className="block truncate text-[13px] text-ink2">{ruleSummary(r)}</span>
              </button>
              <IconButton label={`Delete ${r.name}`} icon={<Trash2 size={16} strokeWidth={1.6} aria-hidden="true" />}
                onClick={() => void remove(r)} />
            </li>
          ))}
        </FramedList>
      )}
      {editing ? (
        <Editor
          key={editing.id}
          initial={editing}
          onSaved={() => {
            setEditing(null);
            void reload();
          }}
          onCancel={() => setEditing(null)}
        />
      ) : (
        <Button variant="primary" onClick={() => setEditing(newRule())}>New rule</Button>
      )}
    </div>
  );
}
