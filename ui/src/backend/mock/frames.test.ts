import { afterEach, describe, expect, it, vi } from "vitest";
import { clockText, createFrameSource, fetchImageBase64, frameNumber, frameUrl } from "./frames";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("demo frames", () => {
  it.each([
    [-5, 0, "/demo/frames/000.jpg"],
    [0, 0, "/demo/frames/000.jpg"],
    [4.97, 0, "/demo/frames/000.jpg"],
    [4.98, 1, "/demo/frames/001.jpg"],
    [49.71, 10, "/demo/frames/010.jpg"],
    [298.235, 60, "/demo/frames/060.jpg"],
    [596.46, 119, "/demo/frames/119.jpg"],
    [596.47, 119, "/demo/frames/119.jpg"],
    [9000, 119, "/demo/frames/119.jpg"],
  ])("time %s shows frame %s", (time, number, url) => {
    expect(frameNumber(time)).toBe(number);
    expect(frameUrl(time)).toBe(url);
  });

  it.each([
    [0, "00:00:00"],
    [59.99, "00:00:59"],
    [596.47, "00:09:56"],
    [3725.5, "01:02:05"],
  ])("writes %s seconds as %s", (time, text) => {
    expect(clockText(time)).toBe(text);
  });

  it("stops fetching for good when the first fetch fails", async () => {
    const fetchImage = vi.fn(() => Promise.reject(new Error("404")));
    const draw = vi.fn((time: number, width: number, height: number) => `drawn ${time} ${width}x${height}`);
    const frameAt = createFrameSource({ fetchImage, draw });

    await expect(frameAt(10, 640)).resolves.toBe("drawn 10 640x360");
    await expect(frameAt(20, 854)).resolves.toBe("drawn 20 854x480");
    expect(fetchImage).toHaveBeenCalledTimes(1);
  });

  it("keeps fetching after a failure once a fetch has succeeded", async () => {
    const fetchImage = vi
      .fn<(url: string) => Promise<string>>()
      .mockResolvedValueOnce("AAAA")
      .mockRejectedValueOnce(new Error("network"))
      .mockResolvedValueOnce("BBBB");
    const draw = vi.fn(() => "drawn");
    const frameAt = createFrameSource({ fetchImage, draw });

    expect([await frameAt(0, 320), await frameAt(300, 320), await frameAt(596, 320)]).toStrictEqual([
      "AAAA",
      "drawn",
      "BBBB",
    ]);
    expect(fetchImage.mock.calls).toStrictEqual([
      ["/demo/frames/000.jpg"],
      ["/demo/frames/060.jpg"],
      ["/demo/frames/119.jpg"],
    ]);
    expect(draw.mock.calls).toStrictEqual([[300, 320, 180]]);
  });

  it.each<[string, Response, string | null]>([
    [
      "a picture",
      new Response(new Uint8Array([0xff, 0xd8, 0xff, 0x00]), { headers: { "content-type": "image/jpeg" } }),
      "/9j/AA==",
    ],
    ["a missing picture", new Response("not found", { status: 404, headers: { "content-type": "image/jpeg" } }), null],
    [
      "the page instead of a picture",
      new Response("<!doctype html>", { headers: { "content-type": "text/html" } }),
      null,
    ],
  ])("reads %s from the page's server", async (_, response, expected) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => response),
    );
    const result = fetchImageBase64("/demo/frames/000.jpg");
    if (expected === null) await expect(result).rejects.toThrow();
    else await expect(result).resolves.toBe(expected);
  });
});
