/** A short id that differs between the edits of one list: six random base-36 characters and the time. */
export function newEditId(): string {
  const random = Math.random().toString(36).slice(2, 8);
  const time = Date.now().toString(36).slice(-4);
  return random + time;
}
