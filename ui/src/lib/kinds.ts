import type { EditKind } from "../types";

/** The order of the kind select, of the keys 1 to 4 and of the help. */
export const KIND_ORDER: readonly EditKind[] = ["remove", "replace", "textOverVideo", "mute"];

export const KIND_LABEL: Readonly<Record<EditKind, string>> = {
  remove: "Cut it out",
  replace: "Cut it out, show a card",
  textOverVideo: "Show a card, keep the sound",
  mute: "Mute the sound",
};

export const KIND_HELP: Readonly<Record<EditKind, string>> = {
  remove: "This part of the movie is removed. The movie gets shorter.",
  replace: "This part is removed and a card with your text is shown instead.",
  textOverVideo:
    "The picture is replaced by a card with your text, but the sound keeps playing. The movie stays the same length.",
  mute: "The sound is silenced for this part. The picture is untouched.",
};
