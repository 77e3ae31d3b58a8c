/** What the user reads of a failure: the back end answers with text; anything else is made text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** What the user is told when the desktop's dialog service cannot show a dialog. */
export function dialogFailedText(error: unknown): string {
  return `The dialog could not be shown: ${errorText(error)}`;
}
