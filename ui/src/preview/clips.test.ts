import { describe, expect, it, vi } from "vitest";
import { ClipPlayer, EMPTY_CLIP, UNPLAYABLE_CLIP, type ClipDeps } from "./clips";
import { deferred } from "../testing/deferred";

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A player over a fake back end whose answers the test releases one by one. */
function setup(duration: number) {
  const asked: { start: number; length: number; audio: number | null; answer: ReturnType<typeof deferred<string>> }[] =
    [];
  const made: string[] = [];
  const released: string[] = [];
  const events: string[] = [];
  let audio: number | null = 1;
  let urls = 0;
  const deps: ClipDeps = {
    previewClip: (_path, start, length, height, audioIndex) => {
      expect(height).toBe(360);
      const answer = deferred<string>();
      asked.push({ start, length, audio: audioIndex, answer });
      return answer.promise;
    },
    audioIndex: () => audio,
    makeUrl: (base64) => {
      if (base64 === "") return null;
      const url = `blob:${++urls}`;
      made.push(url);
      return url;
    },
    releaseUrl: (url) => released.push(url),
    onClip: (clip) => events.push(clip ? `clip ${clip.start} ${clip.url}` : "no clip"),
    onBuffering: (on) => events.push(on ? "buffering" : "ready"),
    onEnd: () => events.push("end"),
    onStop: (reason) => events.push(`stop ${reason}`),
  };
  const player = new ClipPlayer("/m.mkv", duration, deps);
  const answer = async (i: number, base64 = "AAAA") => {
    asked[i]?.answer.resolve(base64);
    await settle();
  };
  return {
    player,
    asked,
    made,
    released,
    events,
    answer,
    setAudio: (index: number | null) => (audio = index),
    starts: () => asked.map((a) => [a.start, a.length]),
  };
}

describe("preview playback", () => {
  it("plays a 20 s movie as clips from 0, 8 and 16, then stops at the end", async () => {
    const p = setup(20);
    p.player.play(0);
    await p.answer(0);
    expect(p.starts()).toStrictEqual([
      [0, 8],
      [8, 8],
    ]);
    await p.answer(1);
    p.player.clipEnded();
    expect(p.starts()).toStrictEqual([
      [0, 8],
      [8, 8],
      [16, 4],
    ]);
    await p.answer(2);
    p.player.clipEnded();
    p.player.clipEnded();
    expect(p.events).toStrictEqual([
      "buffering",
      "clip 0 blob:1",
      "ready",
      "clip 8 blob:2",
      "ready",
      "clip 16 blob:3",
      "ready",
      "no clip",
      "ready",
      "end",
    ]);
    expect(p.released.sort()).toStrictEqual([...p.made].sort());
  });

  it.each<[string, number, number, number[][]]>([
    ["a movie shorter than a clip plays as one clip", 5, 0, [[0, 5]]],
    ["one second before the end asks for one second", 600, 599, [[599, 1]]],
  ])("%s", async (_, duration, from, expected) => {
    const p = setup(duration);
    p.player.play(from);
    expect(p.starts()).toStrictEqual(expected);
  });

  it("asks nothing 0.04 s before the end and stops at once", async () => {
    const p = setup(600);
    p.player.play(599.96);
    await settle();
    expect(p.asked).toHaveLength(0);
    expect(p.events).toStrictEqual(["buffering", "no clip", "ready", "stop null"]);
  });

  it("waits for a prefetch still on its way instead of asking again, and plays it once", async () => {
    const p = setup(60);
    p.player.play(0);
    await p.answer(0);
    p.player.clipEnded();
    expect(p.starts()).toStrictEqual([
      [0, 8],
      [8, 8],
    ]);
    await p.answer(1);
    expect(p.events.filter((e) => e.startsWith("clip"))).toStrictEqual(["clip 0 blob:1", "clip 8 blob:2"]);
    p.player.clipEnded();
    await p.answer(2);
    expect(p.events.filter((e) => e.startsWith("clip"))).toStrictEqual([
      "clip 0 blob:1",
      "clip 8 blob:2",
      "clip 16 blob:3",
    ]);
    expect(p.released).toStrictEqual(["blob:1", "blob:2"]);
  });

  it("asks again when the prefetch it waited for failed", async () => {
    const p = setup(60);
    vi.spyOn(console, "error").mockImplementation(() => {});
    p.player.play(0);
    await p.answer(0);
    p.player.clipEnded();
    p.asked[1]?.answer.reject("busy");
    await settle();
    expect(p.starts().slice(1)).toStrictEqual([
      [8, 8],
      [8, 8],
    ]);
    await p.answer(2);
    expect(p.events.slice(-2)).toStrictEqual(["clip 8 blob:2", "ready"]);
  });

  it("releases every clip when stopped, also those that arrive afterwards", async () => {
    const p = setup(60);
    p.player.play(0);
    await p.answer(0);
    p.player.stop();
    await p.answer(1);
    const q = setup(60);
    q.player.play(0);
    q.player.stop();
    await q.answer(0);
    expect(p.released.sort()).toStrictEqual([...p.made].sort());
    expect(q.released).toStrictEqual(q.made);
    expect(q.events.filter((e) => e.startsWith("clip"))).toStrictEqual([]);
  });

  it.each<[string, (p: ReturnType<typeof setup>) => Promise<void>, string]>([
    [
      "a failure shows the back end's text",
      async (p) => {
        vi.spyOn(console, "error").mockImplementation(() => {});
        p.asked[0]?.answer.reject("Playback is not available in the browser mock.");
        await settle();
      },
      "stop Playback is not available in the browser mock.",
    ],
    ["an empty clip", (p) => p.answer(0, ""), `stop ${EMPTY_CLIP}`],
    [
      "a clip the video element cannot play",
      async (p) => {
        await p.answer(0);
        p.player.videoFailed();
      },
      `stop ${UNPLAYABLE_CLIP}`,
    ],
  ])("stops playback with a reason: %s", async (_, arrange, last) => {
    const p = setup(60);
    p.player.play(0);
    await arrange(p);
    expect(p.events.at(-1)).toBe(last);
    await p.answer(1);
    expect(p.released.sort()).toStrictEqual([...p.made].sort());
  });

  it("takes the audio track of the moment each clip is asked", async () => {
    const p = setup(60);
    p.player.play(0);
    p.setAudio(3);
    await p.answer(0);
    expect(p.asked.map((a) => a.audio)).toStrictEqual([1, 3]);
  });
});
