import { cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { audio, movie, subtitle } from "../testing/media";
import type { Edit, MediaInfo } from "../types";
import { Preview, type PreviewActions, type PreviewProps } from "./Preview";

// The back end as the preview is handed it.
const backend = { previewClip: vi.fn<PreviewProps["backend"]["previewClip"]>() };

afterEach(cleanup);

const edit = (id: string, kind: Edit["kind"], start: number, end: number, enabled = true): Edit => ({
  id,
  kind,
  start,
  end,
  text: "",
  durationMode: "fixed",
  duration: 10,
  enabled,
});

interface Extra {
  screen?: Partial<PreviewProps["screen"]>;
  tracks?: Partial<PreviewProps["tracks"]>;
  list?: Partial<PreviewProps["list"]>;
}

/** Shows the preview; returns its actions, each a mock. */
function show(media: MediaInfo, extra: Extra = {}) {
  backend.previewClip.mockReturnValue(new Promise(() => {}));
  const actions: PreviewActions = {
    seek: vi.fn(),
    setPlaying: vi.fn(),
    select: vi.fn(),
    setShowSubs: vi.fn(),
    setAudioIndex: vi.fn(),
    setSubTrack: vi.fn(),
    setStart: vi.fn(),
    setEnd: vi.fn(),
    newEdit: vi.fn(),
    playbackStopped: vi.fn(),
  };
  const props: PreviewProps = {
    media,
    screen: { t: 100, playing: false, frame: "AAAA", loadingFrame: false, ...extra.screen },
    tracks: { audioIndex: media.audio[0]?.index ?? null, subTrack: null, showSubs: true, subText: "", ...extra.tracks },
    list: { edits: [], selectedId: null, ...extra.list },
    actions,
    backend,
  };
  render(<Preview {...props} />);
  return actions;
}

const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent);

describe("the preview", () => {
  it.each<[string, number, string[]]>([
    [
      "2 h",
      7200,
      [
        "00:00",
        "12:00",
        "24:00",
        "36:00",
        "48:00",
        "01:00:00",
        "01:12:00",
        "01:24:00",
        "01:36:00",
        "01:48:00",
        "02:00:00",
      ],
    ],
    [
      "10 min",
      600,
      ["00:00", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00", "07:00", "08:00", "09:00", "10:00"],
    ],
  ])("ticks of a movie of %s", (_, duration, ticks) => {
    show(movie("/m.mkv", { duration }));
    expect(texts(".ticks > *")).toStrictEqual(ticks);
  });

  it.each<[string, WheelEventInit, number]>([
    ["down steps one frame on", { deltaY: 100 }, 100.04],
    ["up steps one frame back", { deltaY: -100 }, 99.96],
    ["Shift steps 1 s", { deltaY: 100, shiftKey: true }, 101],
    ["Ctrl steps 10 s", { deltaY: -100, ctrlKey: true }, 90],
    ["Shift wins over Ctrl", { deltaY: 100, ctrlKey: true, shiftKey: true }, 101],
    ["a sideways swipe follows its own axis", { deltaX: 120, deltaY: 3 }, 100.04],
    ["Shift turned sideways by the browser still steps on", { deltaX: 100, shiftKey: true }, 101],
  ])("wheel: %s", (_, init, expected) => {
    const on = show(movie("/m.mkv"));
    fireEvent.wheel(document.querySelector(".screen") as Element, init);
    const [time, scrubbing] = vi.mocked(on.seek).mock.calls[0] as [number, boolean];
    expect(time).toBeCloseTo(expected, 9);
    expect(scrubbing).toBe(false);
  });

  it.each<[string, WheelEventInit, Extra]>([
    ["no movement", { deltaX: 0, deltaY: 0 }, {}],
    ["while playing", { deltaY: 100 }, { screen: { playing: true } }],
  ])("wheel does nothing: %s", (_, init, extra) => {
    const on = show(movie("/m.mkv"), extra);
    fireEvent.wheel(document.querySelector(".scrub") as Element, init);
    expect(on.seek).not.toHaveBeenCalled();
  });

  it("draws each edit on the bar with its kind and state, and a press on one picks it", () => {
    const on = show(movie("/m.mkv", { duration: 1000 }), {
      list: { edits: [edit("a", "replace", 100, 110), edit("b", "mute", 500, 600, false)], selectedId: "b" },
      screen: { playing: true },
    });
    const ranges = [...document.querySelectorAll<HTMLElement>(".range")];
    expect(ranges.map((r) => [r.className, r.title, r.style.left, r.style.width])).toStrictEqual([
      ["range replace", "replace 00:01:40 – 00:01:50", "10%", "1%"],
      ["range mute selected off", "mute 00:08:20 – 00:10:00", "50%", "10%"],
    ]);
    fireEvent.pointerDown(ranges[1] as Element, { button: 0 });
    expect(on.setPlaying).toHaveBeenCalledWith(false);
    expect(on.select).toHaveBeenCalledWith("b");
    expect(on.seek).toHaveBeenCalledWith(500, false);
  });

  it.each<[string, MediaInfo, string[]]>([
    [
      "one audio stream has no number",
      movie("/m.mkv", { audio: [audio(1, { title: "Stereo" })] }),
      ["🔊 eng · Stereo (aac 2ch)"],
    ],
    [
      "two are numbered",
      movie("/m.mkv", { audio: [audio(1, { language: null }), audio(4, { codec: "ac3", channels: 6 })] }),
      ["🔊 und (aac 2ch) #1", "🔊 eng (ac3 6ch) #2"],
    ],
    ["none", movie("/m.mkv", { audio: [] }), ["No audio"]],
  ])("audio select: %s", (_, media, labels) => {
    show(media);
    expect(texts(".track-select:first-of-type option")).toStrictEqual(labels);
  });

  it.each<[string, MediaInfo, string[]]>([
    [
      "text tracks",
      movie("/m.mkv", { subtitles: [subtitle(2, { title: "SDH" }), subtitle(3, { language: null })] }),
      ["No subtitles", "eng · SDH (subrip)", "und (subrip)"],
    ],
    [
      "image tracks only",
      movie("/m.mkv", { subtitles: [subtitle(2, { text: false })] }),
      ["No text subtitles in file"],
    ],
  ])("subtitle select: %s", (_, media, labels) => {
    show(media);
    expect(texts(".track-select:last-of-type option")).toStrictEqual(labels);
  });

  it.each<[string, "pointerUp" | "pointerCancel"]>([
    ["a release", "pointerUp"],
    ["a cancel", "pointerCancel"],
  ])("a drag on the scrub bar ended by %s lowers scrubbing, so the exact still follows", (_, end) => {
    const on = show(movie("/m.mkv"), { screen: { t: 150 } });
    const bar = document.querySelector(".scrub") as HTMLElement;
    // jsdom has no pointer capture.
    bar.setPointerCapture = () => {};
    fireEvent.pointerDown(bar, { button: 0, pointerId: 1 });
    fireEvent[end](bar, { pointerId: 1 });
    const calls = vi.mocked(on.seek).mock.calls;
    expect(calls.map(([, scrubbing]) => scrubbing)).toStrictEqual([true, false]);
  });

  it.each<[string, number, string]>([
    ["audio", 0, "4"],
    ["subtitle", 1, "3"],
  ])("choosing a %s track gives the keys back to the page", (_, which, value) => {
    show(movie("/m.mkv", { audio: [audio(1), audio(4)], subtitles: [subtitle(2), subtitle(3)] }));
    const select = document.querySelectorAll<HTMLSelectElement>(".track-select")[which] as HTMLSelectElement;
    select.focus();
    expect(document.activeElement).toBe(select);
    fireEvent.change(select, { target: { value } });
    expect(document.activeElement).toBe(document.body);
  });

  it("shows No picture for a movie without video", () => {
    show(movie("/m.mka", { video: null }), { screen: { frame: null } });
    expect(document.querySelector(".frame-placeholder")?.textContent).toBe("No picture");
    expect((document.querySelector(".screen") as HTMLElement).style.aspectRatio).toBe("16 / 9");
  });

  it.each<[string, string, number | null]>([
    ["Enter seeks to the typed time", "Enter", 60],
    ["Escape leaves the playhead", "Escape", null],
  ])("time box: %s", (_, key, expected) => {
    const on = show(movie("/m.mkv"), { screen: { playing: true } });
    const box = document.querySelector(".time-input") as HTMLInputElement;
    box.focus();
    fireEvent.focus(box);
    fireEvent.input(box, { target: { value: "1:00" } });
    // The box leaves itself on Enter and Escape.
    fireEvent.keyDown(box, { key });
    expect(document.activeElement).not.toBe(box);
    if (expected === null) expect(on.seek).not.toHaveBeenCalled();
    else expect(on.seek).toHaveBeenCalledWith(expected, false);
    expect(on.setPlaying).toHaveBeenCalledTimes(expected === null ? 0 : 1);
  });

  it.each<[string, string, number]>([
    ["⏮", "Go to start", 0],
    ["−10s", "Back 10 s", 90],
    ["◀", "Back one frame", 99.96],
    ["+1s", "Forward 1 s", 101],
    ["⏭", "Go to end", 600],
  ])("transport %s", (label, tip, expected) => {
    const on = show(movie("/m.mkv"), { screen: { playing: true } });
    const button = [...document.querySelectorAll("button")].find(
      (b) => b.textContent === label && b.nextElementSibling?.textContent?.startsWith(tip),
    ) as HTMLButtonElement;
    fireEvent.click(button);
    expect(on.setPlaying).toHaveBeenCalledWith(false);
    const [time] = vi.mocked(on.seek).mock.calls[0] as [number, boolean];
    expect(time).toBeCloseTo(expected, 9);
  });
});
