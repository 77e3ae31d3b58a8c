import { describe, expect, it, vi } from "vitest";
import { newEditId } from "./ids";

describe("newEditId", () => {
  it("is six random base-36 characters followed by the time's last four", () => {
    vi.spyOn(Math, "random").mockReturnValue(0.123456789);
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);

    // 0.123456789 is 0.4fzzzxjylrx… in base 36; 1,700,000,000,000 is loyw3v28.
    expect(newEditId()).toBe("4fzzzx" + "3v28");
  });

  it("has fewer random characters when the random number is short in base 36", () => {
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    vi.spyOn(Date, "now").mockReturnValue(36 ** 5);

    expect(newEditId()).toBe("i0000");
  });

  it("differs between the edits of a list made at once", () => {
    const ids = Array.from({ length: 200 }, newEditId);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]{1,6}[0-9a-z]{4}$/);
  });
});
