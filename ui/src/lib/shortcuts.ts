/** One row of the help's key table; the keys themselves are handled by the page's keyboard map. */
export interface Shortcut {
  key: string;
  description: string;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { key: "Ctrl+O", description: "Open a movie" },
  { key: "Space", description: "Play / pause the preview" },
  { key: "← / →", description: "Step one frame (mouse wheel over the picture does the same)" },
  { key: "Shift+← / →", description: "Step 1 second" },
  { key: "Ctrl+← / →", description: "Step 10 seconds" },
  { key: "Home / End", description: "Go to the start / end" },
  { key: "I", description: "Start here: sets the highlighted edit's start, or starts a new edit" },
  { key: "O", description: "End here: sets the highlighted edit's end, or finishes the new edit" },
  { key: "N", description: "Add another edit at the playhead" },
  { key: "[ / ]", description: "Jump to the highlighted edit's start / end" },
  { key: "↑ / ↓", description: "Highlight the previous / next edit" },
  {
    key: "1 2 3 4",
    description: "Change the highlighted edit: cut it out / cut + card / card + sound / mute",
  },
  { key: "Delete", description: "Remove the highlighted edit" },
  { key: "Esc", description: "Un-highlight" },
  { key: "C", description: "Subtitles on / off" },
  { key: "Ctrl+S", description: "Save the edit list" },
  { key: "Ctrl+L", description: "Load an edit list" },
  { key: "Ctrl+Enter", description: "Make the edited movie" },
  { key: "?", description: "This help" },
];
