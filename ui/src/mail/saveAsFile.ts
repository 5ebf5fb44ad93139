// "Save as file…": the suggested name and the notice after the save dialog.
import { api, errorText } from '../api/client';
import { appStore } from '../store/app';

const MAX_STEM = 60;

/** The subject (or "message") with every run of other characters than letters, digits, "_", " ", "." and "-" as one "_". */
export function suggestedFileName(subject: string): string {
  const stem = (subject || 'message').replace(/[^A-Za-z0-9_ .-]+/g, '_').slice(0, MAX_STEM);
  return `${stem}.eml`;
}

export async function saveMessageAsFile(id: number, subject: string): Promise<void> {
  try {
    // False: the user cancelled the save dialog.
    if (await api.saveMessage(id, suggestedFileName(subject))) appStore.getState().showToast('Message saved');
  } catch (e) {
    appStore.getState().showToast(errorText(e));
  }
}
