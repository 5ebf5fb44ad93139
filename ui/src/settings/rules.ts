// Rules as the Rules page lists and edits them.
import type { Rule } from '../api/types';

export type RuleAction = Rule['action'];

/** Each action's label in the editor and in summaries, and the target set when it is chosen. */
export const RULE_ACTIONS: { action: RuleAction; label: string; target: string }[] = [
  { action: 'move', label: 'Move to folder', target: 'Archive' },
  { action: 'category', label: 'Set category', target: 'Blue' },
  { action: 'flag', label: 'Flag', target: '' },
  { action: 'read', label: 'Mark as read', target: '' },
  { action: 'delete', label: 'Delete', target: '' },
];

export function newRule(): Rule {
  return {
    id: 0, name: '', enabled: true, fromContains: '', subjectContains: '', action: 'move', target: 'Archive',
  };
}

/** The rule with another action and that action's starting target. */
export function withAction(rule: Rule, action: RuleAction): Rule {
  const target = RULE_ACTIONS.find((a) => a.action === action)?.target ?? '';
  return { ...rule, action, target };
}

/** One line saying what the rule matches and what it does. */
export function ruleSummary(rule: Rule): string {
  const parts: string[] = [];
  if (rule.fromContains !== '') parts.push(`from "${rule.fromContains}"`);
  if (rule.subjectContains !== '') parts.push(`subject "${rule.subjectContains}"`);
  const label = RULE_ACTIONS.find((a) => a.action === rule.action)?.label ?? String(rule.action);
  const target = rule.action === 'move' || rule.action === 'category' ? `: ${rule.target}` : '';
  return `${parts.join(' and ')} → ${label}${target}`;
}
